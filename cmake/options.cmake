set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

option(MIREL_WERROR "Treat warnings as errors" OFF)
option(MIREL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
# A build of its own (build/tsan in scripts/test.sh): ThreadSanitizer cannot be combined
# with AddressSanitizer.
option(MIREL_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
option(MIREL_BUILD_TESTS "Build the tests" ON)
option(MIREL_BUILD_BENCHMARKS "Build the benchmarks" ON)
# The libFuzzer targets of fuzz/, in a build folder of their own configured with clang.
option(MIREL_FUZZ "Build the libFuzzer targets (clang only)" OFF)
# Only the test build sets this: it lets the programs take the API address from
# MIREL_API_BASE so that they can be run end to end against a local fake server.
option(MIREL_API_BASE_FROM_ENV "Read the GitHub API address from MIREL_API_BASE" OFF)

add_compile_options(-Wall -Wextra)
if(MIREL_WERROR)
  add_compile_options(-Werror)
endif()
# Only the test build sets this (it follows MIREL_API_BASE_FROM_ENV, which scripts/test.sh
# turns on): the tray program's shell then answers end-to-end tests on the control socket
# named by MIREL_SHELL_CONTROL.
option(MIREL_SHELL_CONTROL "Let tests look into the shell through a control socket"
  ${MIREL_API_BASE_FROM_ENV})
