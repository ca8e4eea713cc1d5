# quillet_bench(NAME SOURCES ... LIBS ... [OPTIMISED])
# One benchmark driver, built in <build>/bench/ and never shipped in bin/.
# OPTIMISED builds it with -O2 and without asserts whatever the build type.
function(quillet_bench name)
  cmake_parse_arguments(B "OPTIMISED" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS})
  if(B_OPTIMISED)
    target_compile_options(${name} PRIVATE -O2)
    target_compile_definitions(${name} PRIVATE NDEBUG)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  quillet_target(${name})
endfunction()
