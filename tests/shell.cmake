add_unit_test(code_pages_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell/code_pages_test.cpp
  LIBS ltq_code_pages)
