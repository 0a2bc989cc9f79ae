# mirel_discover_tests(<target> LABELS <labels...> [TIMEOUT <s>] [PROCESSORS <n>]
#                      [RESOURCE_LOCK <names...>])
# Makes every GoogleTest case of <target> a CTest test of its own with these properties.
# Cases of value-parameterised suites are named by their suite's name generator
# ("Suite/Test.Case/Name"), never by gtest's print of the value.
function(mirel_discover_tests target)
  cmake_parse_arguments(ARG "" "TIMEOUT;PROCESSORS" "LABELS;RESOURCE_LOCK" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${target} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60)
  # gtest_discover_tests hands its PROPERTIES on as one flat list, which splits a list
  # value (two labels) into a property name and a stray value. The properties are set
  # instead by a script CTest reads after the list of discovered tests.
  set(properties "LABELS \"${ARG_LABELS}\" TIMEOUT ${ARG_TIMEOUT}")
  if(ARG_PROCESSORS)
    string(APPEND properties " PROCESSORS ${ARG_PROCESSORS}")
  endif()
  if(ARG_RESOURCE_LOCK)
    string(APPEND properties " RESOURCE_LOCK \"${ARG_RESOURCE_LOCK}\"")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
  file(WRITE ${script} "if(DEFINED ${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES ${properties})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# mirel_add_desktop_tests(<target> LABELS <labels...> [TIMEOUT <s>])
# For test programs that start desktops of their own (an X server, a window manager, a
# tray host, the page engine's processes): each case carries the label "display" beside
# <labels> and claims MIREL_DESKTOP_TEST_PROCESSORS of CTest's parallel level, so that
# `ctest -j N` runs at most N / that many desktops at once however many other tests are
# waiting; a desktop keeps four or five busy processes.
set(MIREL_DESKTOP_TEST_PROCESSORS 4 CACHE STRING
  "Share of ctest -j that one test on a desktop of its own claims")
function(mirel_add_desktop_tests target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  mirel_discover_tests(${target} LABELS display ${ARG_LABELS} TIMEOUT ${ARG_TIMEOUT}
    PROCESSORS ${MIREL_DESKTOP_TEST_PROCESSORS})
endfunction()

# mirel_add_tests(<name> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>] [EXCLUDE <regex>])
# Builds one GoogleTest binary from every tests/*_test.cpp of the calling folder, but those
# whose path matches EXCLUDE.
function(mirel_add_tests name)
  cmake_parse_arguments(ARG "" "TIMEOUT;EXCLUDE" "LIBS;LABELS" ${ARGN})
  if(NOT MIREL_BUILD_TESTS)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} mirel::test_support GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE MIREL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    MIREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  mirel_discover_tests(${name} LABELS ${ARG_LABELS} TIMEOUT ${ARG_TIMEOUT})
endfunction()
