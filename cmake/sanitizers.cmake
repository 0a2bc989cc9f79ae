if(MIREL_SANITIZE)
  # No vptr check: WebKit and JavaScriptCore are built without RTTI, and the check takes
  # their objects for bad ones when an inline function of ours (std::shared_ptr's release)
  # serves them across the library boundary.
  set(MIREL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_compile_options(${MIREL_SANITIZER_FLAGS})
  add_link_options(${MIREL_SANITIZER_FLAGS})
endif()
if(MIREL_SANITIZE_THREAD)
  if(MIREL_SANITIZE OR MIREL_FUZZ)
    message(FATAL_ERROR "MIREL_SANITIZE_THREAD cannot be combined with MIREL_SANITIZE or MIREL_FUZZ")
  endif()
  set(MIREL_THREAD_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${MIREL_THREAD_SANITIZER_FLAGS})
  add_link_options(${MIREL_THREAD_SANITIZER_FLAGS})
endif()
if(MIREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MIREL_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  # Every library is instrumented for coverage and checked by both sanitizers; an
  # undefined-behaviour report stops the run so that libFuzzer keeps the input.
  set(MIREL_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_compile_options(${MIREL_FUZZ_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()
