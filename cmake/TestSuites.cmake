# Writes one ctest test per GoogleTest suite of a test executable, from its --gtest_list_tests.
# A test process costs a noticeable start (a large sanitized binary and its libraries), so ctest runs
# each suite in one process; a failure's output names the suite and the test (--output-on-failure).
#
# Run after every link of the executable (cmake -P), with:
#   EXECUTABLE   the test executable
#   OUTPUT       the file ctest includes
#   ENVIRONMENT  the tests' environment (a ;-list; pass it with $<SEMICOLON>)
#   TIMEOUT      seconds the listing may take

execute_process(
  COMMAND "${EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_error
  RESULT_VARIABLE listing_status
  TIMEOUT ${TIMEOUT})
if(NOT listing_status EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${EXECUTABLE} failed (${listing_status}):\n${listing}\n${listing_error}")
endif()

# A suite line starts in the first column and ends with '.', a parameterised one carries a
# "  # TypeParam = ..." comment; test lines are indented.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "# Written by cmake/TestSuites.cmake after the link of ${EXECUTABLE}.\n")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_|/DISABLED_")
      continue()
    endif()
    string(APPEND script
      "add_test([==[${suite}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES ENVIRONMENT [==[${ENVIRONMENT}]==])\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} listed no test suite")
endif()
file(WRITE "${OUTPUT}" "${script}")
