if(MIREL_SANITIZE)
  # No vptr check: WebKit and JavaScriptCore are built without RTTI, and the check takes
  # their objects for bad ones when an inline function of ours (std::shared_ptr's release)
  # serves them across the library boundary.
  set(MIREL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_compile_options(${MIREL_SANITIZER_FLAGS})
  add_link_options(${MIREL_SANITIZER_FLAGS})
endif()
