# Read by CTest when it loads the tests: asks a Qt Test program for its test
# functions (-functions) and adds one CTest test per function, so every test
# function that exists runs, each with its own time limit (a modal box left
# open would otherwise block for ever).
# In: qt_test_program, qt_test_prefix; qt_test_launcher (a command the
# program runs under, may be empty) and qt_test_platform (offscreen or xcb).
execute_process(COMMAND "${qt_test_program}" -functions
  OUTPUT_VARIABLE qt_test_listing ERROR_VARIABLE qt_test_errors RESULT_VARIABLE qt_test_result TIMEOUT 60)
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*\\(\\)" qt_test_functions "${qt_test_listing}")
if(NOT qt_test_result EQUAL 0 OR NOT qt_test_functions)
  # The program is missing or listed no functions: a test that fails loudly
  # (no program, or an unknown function name) says so.
  add_test("${qt_test_prefix}.listTestFunctions" "${qt_test_program}" "no_test_functions_were_listed")
  set_tests_properties("${qt_test_prefix}.listTestFunctions" PROPERTIES TIMEOUT 60 LABELS console
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
else()
  foreach(qt_test_function IN LISTS qt_test_functions)
    string(REPLACE "()" "" qt_test_function "${qt_test_function}")
    set(qt_test_name "${qt_test_prefix}.${qt_test_function}")
    add_test("${qt_test_name}" ${qt_test_launcher} "${qt_test_program}" "${qt_test_function}")
    set(qt_test_labels console)
    if(qt_test_function MATCHES "^unblock")
      list(APPEND qt_test_labels simswitch)  # these start the simulated switch
    endif()
    set_tests_properties("${qt_test_name}" PROPERTIES TIMEOUT 60 LABELS "${qt_test_labels}"
      ENVIRONMENT "QT_QPA_PLATFORM=${qt_test_platform}")
  endforeach()
endif()
