# Host paths <-> page text (bytes that are not UTF-8 travel as lone surrogates).
add_library(ltq_path_text STATIC ${CMAKE_CURRENT_LIST_DIR}/path_text.cpp)
target_include_directories(ltq_path_text PUBLIC ${PROJECT_SOURCE_DIR})
