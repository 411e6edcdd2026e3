# Statically linked builds of the programs, beside the normal ones: the
# program a project ships to volunteers (any Linux of its architecture, no
# loader, no shared libraries) and the stand-ins that run with it in an empty
# root. They land in <build>/static/bin/ under the programs' own names.
set(STATIC_BIN_DIR ${CMAKE_BINARY_DIR}/static/bin)

# add_static_program(TARGET NAME SOURCE LIBRARIES...): NAME linked with
# -static from SOURCE and LIBRARIES. A link warning fails the build: glibc
# warns when a static program calls into the name service ("... requires at
# runtime the shared libraries"), which would make it depend on the host.
function(add_static_program target name source)
  if(NOT VMKARTA_STATIC_PROGRAMS)
    return()
  endif()
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE ${ARGN})
  target_link_options(${target} PRIVATE -static -Wl,--fatal-warnings)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${STATIC_BIN_DIR})
endfunction()
