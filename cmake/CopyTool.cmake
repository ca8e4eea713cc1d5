# quillet_copy_tool(NAME SOURCE PACKAGE)
# Copies the program SOURCE as a real executable file (never a link) to
# <build>/bin/tools/NAME at build time. Configure stops when SOURCE is
# missing and names the Debian PACKAGE that provides it. Defines the target
# tool_NAME, which `all` builds.
function(quillet_copy_tool name source package)
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "${source} is missing: install the Debian package ${package} "
                        "(see debian-packages.txt)")
  endif()
  set(target "${QUILLET_TOOLS_DIR}/${name}")
  # A copy, not a link: /proc/PID/exe of a linked program names the link's
  # target, and the kill helpers match on our tools folder.
  add_custom_command(
    OUTPUT "${target}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${QUILLET_TOOLS_DIR}"
    COMMAND ${CMAKE_COMMAND} -E remove -f "${target}"
    COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${target}"
    COMMAND chmod 0755 "${target}"
    DEPENDS "${source}"
    COMMENT "Copying ${source} to bin/tools/${name}"
    VERBATIM)
  add_custom_target(tool_${name} ALL DEPENDS "${target}")
endfunction()
