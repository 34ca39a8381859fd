add_unit_test(code_pages_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell/code_pages_test.cpp
  LIBS ltq_code_pages)

add_unit_test(shell_methods_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/shell/listing_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell/paths_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell/shell_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell/pickers_test.cpp
  LIBS ltq_shell_methods)

add_unit_test(launchers_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/shell/launchers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell/invoking_user_test.cpp
  LIBS ltq_launchers)

add_unit_test(path_text_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell/path_text_test.cpp
  LIBS ltq_path_text)

# libFuzzer target of the path text pair, any bytes as a name (LTQ_BUILD_FUZZERS).
add_fuzz_target(path_text_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell/path_text_fuzz.cpp ${PROJECT_SOURCE_DIR}/platform/path_text.cpp)
