# Run by `cmake --install` before anything is copied, with tarnwick_folder
# (the programs' folder, under the prefix unless absolute),
# tarnwick_schema_version (the version this build's schema declares) and
# tarnwick_init (this build's install step program).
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

# A file this release upgrades: the upgrade is tried first (by this build's
# install step, in a transaction rolled back), so that an upgrade that would
# fail stops the install before any program is replaced. A file whose header
# could not be read (a log with content) is tried too.
if(EXISTS "${tarnwick_db}" AND NOT IS_DIRECTORY "${tarnwick_db}" AND EXISTS "${tarnwick_init}"
   AND NOT (DEFINED tarnwick_db_version AND tarnwick_db_version EQUAL tarnwick_schema_version))
  get_filename_component(tarnwick_db_folder "${tarnwick_db}" DIRECTORY)
  execute_process(COMMAND "${tarnwick_init}" "${tarnwick_db_folder}" --try-upgrade
                  RESULT_VARIABLE tarnwick_trial OUTPUT_VARIABLE tarnwick_trial_out ERROR_VARIABLE tarnwick_trial_out)
  if(NOT tarnwick_trial EQUAL 0)
    string(STRIP "${tarnwick_trial_out}" tarnwick_trial_out)
    message(NOTICE "${tarnwick_trial_out}")
    message(NOTICE "Nothing was installed: the installed programs and the database are as they were.")
    message(FATAL_ERROR "install refused: the database cannot be upgraded to this release")
  elseif(NOT tarnwick_trial_out STREQUAL "")
    string(STRIP "${tarnwick_trial_out}" tarnwick_trial_out)
    message(STATUS "${tarnwick_trial_out}")
  endif()
endif()
