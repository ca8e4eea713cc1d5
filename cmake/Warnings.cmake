# Warning and sanitizer flags for the project's own targets.
add_library(quillet_options INTERFACE)
target_compile_options(quillet_options INTERFACE
  -Wall -Wextra -Wformat=2 -Werror=format-security)
if(QUILLET_WERROR)
  target_compile_options(quillet_options INTERFACE -Werror)
endif()
target_include_directories(quillet_options INTERFACE
  ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_compile_definitions(quillet_options INTERFACE _GNU_SOURCE)

if(QUILLET_SANITIZE)
  if(NOT QUILLET_SANITIZE MATCHES "^(address,undefined|undefined,address|address|undefined|thread)$")
    message(FATAL_ERROR "QUILLET_SANITIZE must be address,undefined or thread")
  endif()
  add_compile_options(-fsanitize=${QUILLET_SANITIZE} -fno-omit-frame-pointer)
  # GCC 12 reports false "maybe uninitialized" warnings in libstdc++
  # (std::regex, std::function) once sanitizers instrument the code.
  target_compile_options(quillet_options INTERFACE -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=${QUILLET_SANITIZE})
endif()

# quillet_target(NAME): applies the project's options to a target of ours.
function(quillet_target name)
  target_link_libraries(${name} PUBLIC quillet_options)
endfunction()
