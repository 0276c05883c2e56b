# Run by `cmake --install` before anything is copied, with tarnwick_folder
# (the programs' folder, under the prefix unless absolute) and
# tarnwick_schema_version (the version this build's schema declares).
#
# A database that a later release has upgraded is refused by every program
# of this one; installing them over it would leave an installation that
# cannot start. The version is read from the file's header (SQLite keeps
# user_version as a big-endian 32-bit number at byte 60), so nothing opens,
# locks or creates a file beside the database. When the file has a write-ahead
# log with content, the header may not be current yet: the install goes on and
# the install step's own check, after the programs, refuses the file as before.
if(IS_ABSOLUTE "${tarnwick_folder}")
  set(tarnwick_db "$ENV{DESTDIR}${tarnwick_folder}/tarnstore.sqlite")
else()
  set(tarnwick_db "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${tarnwick_folder}/tarnstore.sqlite")
endif()
if(EXISTS "${tarnwick_db}" AND NOT IS_DIRECTORY "${tarnwick_db}")
  file(SIZE "${tarnwick_db}" tarnwick_db_size)
  set(tarnwick_wal_size 0)
  if(EXISTS "${tarnwick_db}-wal")
    file(SIZE "${tarnwick_db}-wal" tarnwick_wal_size)
  endif()
  if(tarnwick_db_size GREATER_EQUAL 100 AND tarnwick_wal_size EQUAL 0)
    file(READ "${tarnwick_db}" tarnwick_magic LIMIT 16 HEX)
    # "SQLite format 3" and its terminating zero byte.
    if(tarnwick_magic STREQUAL "53514c69746520666f726d6174203300")
      file(READ "${tarnwick_db}" tarnwick_version_hex OFFSET 60 LIMIT 4 HEX)
      math(EXPR tarnwick_db_version "0x${tarnwick_version_hex}")
      if(tarnwick_db_version GREATER tarnwick_schema_version)
        # On a line of its own, unwrapped, as the programs say it.
        message(NOTICE "${tarnwick_db} carries schema version ${tarnwick_db_version}, newer than version "
                       "${tarnwick_schema_version} of this release: nothing was installed, the installed programs "
                       "and the database are as they were")
        message(FATAL_ERROR "install refused: the database is newer than this release")
      endif()
    endif()
  endif()
endif()
