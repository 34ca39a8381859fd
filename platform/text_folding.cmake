# Names compared as a file system that ignores letter case compares them.
pkg_check_modules(LTQ_TEXT_FOLDING_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
add_library(ltq_text_folding STATIC ${CMAKE_CURRENT_LIST_DIR}/text_folding.cpp)
target_include_directories(ltq_text_folding PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ltq_text_folding PRIVATE PkgConfig::LTQ_TEXT_FOLDING_GLIB)
