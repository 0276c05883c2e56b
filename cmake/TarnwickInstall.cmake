# Installs programs into the programs' folder the way a running installation
# can take them: each is written beside its target under a temporary name and
# renamed into place. A program that runs (the service) keeps its old file
# until it is started again, where copying over it would fail with "text
# file busy". A program that has not changed is left as it is.
function(tarnwick_install_programs)
  foreach(target IN LISTS ARGN)
    install(CODE "set(tarnwick_program \"$<TARGET_FILE:${target}>\")
set(tarnwick_folder \"${TARNWICK_INSTALL_DIR}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/ReplaceProgram.cmake\")")
  endforeach()
endfunction()
