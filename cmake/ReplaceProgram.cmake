# Run by `cmake --install` for one program (tarnwick_program, the built file)
# and the programs' folder (tarnwick_folder, under the prefix unless
# absolute): the new file is written beside the installed one and renamed
# over it, which replaces the name and leaves a running process its old file.
if(IS_ABSOLUTE "${tarnwick_folder}")
  set(tarnwick_target_folder "$ENV{DESTDIR}${tarnwick_folder}")
else()
  set(tarnwick_target_folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${tarnwick_folder}")
endif()
get_filename_component(tarnwick_name "${tarnwick_program}" NAME)
set(tarnwick_target "${tarnwick_target_folder}/${tarnwick_name}")
# The new file is written in the folder above, which only root may write:
# in the programs' folder the service's group could plant a link under the
# temporary name between its removal and the copy.
get_filename_component(tarnwick_parent "${tarnwick_target_folder}" DIRECTORY)
set(tarnwick_beside "${tarnwick_parent}/.${tarnwick_name}.tarnwick-new")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${tarnwick_target}")
set(tarnwick_same FALSE)
if(EXISTS "${tarnwick_target}" AND NOT IS_SYMLINK "${tarnwick_target}")
  file(SHA256 "${tarnwick_program}" tarnwick_new_sum)
  file(SHA256 "${tarnwick_target}" tarnwick_old_sum)
  if(tarnwick_new_sum STREQUAL tarnwick_old_sum)
    set(tarnwick_same TRUE)
  endif()
endif()
if(tarnwick_same)
  message(STATUS "Up-to-date: ${tarnwick_target}")
else()
  message(STATUS "Installing: ${tarnwick_target}")
  file(MAKE_DIRECTORY "${tarnwick_target_folder}")
  file(REMOVE "${tarnwick_beside}")
  file(COPY_FILE "${tarnwick_program}" "${tarnwick_beside}")
  file(CHMOD "${tarnwick_beside}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
  file(RENAME "${tarnwick_beside}" "${tarnwick_target}" RESULT tarnwick_renamed)
  if(NOT tarnwick_renamed STREQUAL "0")
    # The folder above lies on another file system (the programs' folder is
    # a mount): CMake's own copy, which removes the old file before it writes
    # the new one, so a running program keeps its file all the same.
    file(REMOVE "${tarnwick_beside}")
    file(INSTALL "${tarnwick_program}" DESTINATION "${tarnwick_target_folder}"
         PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endif()
