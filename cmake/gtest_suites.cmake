# Run by ctest before the tests: registers one test per GoogleTest suite of TVL_SUITE_BINARY,
# each running the binary once with a filter for its suite. One process per suite instead of one
# per test case keeps the start-up cost of the large sanitized binary off most of the run.
cmake_policy(VERSION 3.25)
execute_process(COMMAND "${TVL_SUITE_BINARY}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  add_test(tvl_tests_list "${TVL_SUITE_BINARY}" --gtest_list_tests)
  return()
endif()
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # A suite line starts in the first column and ends its name with a dot ("Suite." or
  # "Prefix/Suite.  # TypeParam = ...").
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    add_test("${suite}" "${TVL_SUITE_BINARY}" "--gtest_filter=${suite}.*")
    set_tests_properties("${suite}" PROPERTIES TIMEOUT "${TVL_SUITE_TIMEOUT}"
      ENVIRONMENT "${TVL_SUITE_ENV}" WORKING_DIRECTORY "${TVL_SUITE_DIR}")
    # Suites that wait on real programs start first, so that they do not end the run alone.
    if(suite IN_LIST TVL_SUITE_SLOW)
      set_tests_properties("${suite}" PROPERTIES COST 1000)
    endif()
  endif()
endforeach()
