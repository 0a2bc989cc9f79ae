# Run by the test "test_names.readable": fails when a test of the build in BUILD_DIR is
# named by the index of a value-parameterised case (a suite without a name generator) or
# by gtest's print of the value, which for a struct is a dump of its bytes.
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -N --test-dir ${BUILD_DIR}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest -N failed:\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(unreadable "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *Test +#[0-9]+: (.*)$")
    set(name "${CMAKE_MATCH_1}")
    if(name MATCHES "/[0-9]+$" OR name MATCHES "/[0-9]+\\." OR name MATCHES "#" OR
       name MATCHES "byte object")
      string(APPEND unreadable "  ${name}\n")
    endif()
  endif()
endforeach()
if(unreadable)
  message(FATAL_ERROR "Give these parameterised suites a name generator (the last "
    "argument of INSTANTIATE_TEST_SUITE_P, or a class of names for TYPED_TEST_SUITE):\n"
    "${unreadable}")
endif()
message(STATUS "every test has a name of its own")
