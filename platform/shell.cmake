# GBK <-> UTF-8 for the stored formats that hold GBK text.
add_library(ltq_code_pages STATIC ${CMAKE_CURRENT_LIST_DIR}/code_pages.cpp)
target_include_directories(ltq_code_pages PUBLIC ${PROJECT_SOURCE_DIR})
