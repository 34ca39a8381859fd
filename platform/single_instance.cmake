pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
add_library(ltq_platform_single_instance STATIC ${CMAKE_CURRENT_LIST_DIR}/single_instance.cpp)
target_include_directories(ltq_platform_single_instance PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ltq_platform_single_instance PRIVATE PkgConfig::GIO)
