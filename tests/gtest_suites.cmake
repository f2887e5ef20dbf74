# Read by ctest before it runs the tests of this folder: adds one test per GoogleTest suite of
# EXECUTABLE, which runs every case of the suite in one process. Expects EXECUTABLE, EXCLUDE (a
# --gtest_filter pattern of cases left to other tests) and SLOW (suites, slowest first).
if(NOT EXISTS "${EXECUTABLE}")
  add_test(ijvm_test_NOT_BUILT ijvm_test_NOT_BUILT)
  return()
endif()

execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests "--gtest_filter=-${EXCLUDE}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${status}):\n${listing}${errors}")
endif()

# Suite lines are flush left and end in a dot, perhaps followed by a comment on a type parameter;
# case lines are indented.
string(REGEX MATCHALL "(^|\n)[^ \n#]+\\." suites "${listing}")
list(LENGTH SLOW slowCount)
foreach(suite IN LISTS suites)
  string(REGEX REPLACE "^\n?(.*)\\.$" "\\1" suite "${suite}")
  add_test("${suite}" "${EXECUTABLE}" "--gtest_filter=${suite}.*-${EXCLUDE}")
  # ctest starts the costliest tests first, so that a slow suite does not run alone at the end.
  list(FIND SLOW "${suite}" rank)
  if(rank GREATER_EQUAL 0)
    math(EXPR cost "${slowCount} - ${rank}")
    set_tests_properties("${suite}" PROPERTIES COST ${cost})
  endif()
endforeach()
