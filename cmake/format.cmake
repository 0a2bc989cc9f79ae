# `format-check` fails when a C++ file differs from what clang-format makes of it.
find_program(CLANG_FORMAT clang-format)
if(CLANG_FORMAT)
  file(GLOB_RECURSE mirel_format_files CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/core/*.cpp ${PROJECT_SOURCE_DIR}/core/*.h
    ${PROJECT_SOURCE_DIR}/github/*.cpp ${PROJECT_SOURCE_DIR}/github/*.h
    ${PROJECT_SOURCE_DIR}/fetch/*.cpp ${PROJECT_SOURCE_DIR}/fetch/*.h
    ${PROJECT_SOURCE_DIR}/status-app/*.cpp ${PROJECT_SOURCE_DIR}/status-app/*.h
    ${PROJECT_SOURCE_DIR}/fuzz/*.cpp ${PROJECT_SOURCE_DIR}/fuzz/*.h)
  add_custom_target(format-check
    COMMAND ${CLANG_FORMAT} --dry-run --Werror ${mirel_format_files}
    COMMENT "Checking C++ formatting"
    VERBATIM)
endif()
