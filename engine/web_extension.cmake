# The web process side of the engine's direct methods, built into a program's extension module
# together with the function that makes that program's web-process methods (see engine/web_extension.h).
pkg_check_modules(LTQ_WEBKIT_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
add_library(ltq_engine_web_extension OBJECT ${CMAKE_CURRENT_LIST_DIR}/web_extension.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script_values.cpp)
set_target_properties(ltq_engine_web_extension PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(ltq_engine_web_extension PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ltq_engine_web_extension PUBLIC ltq_engine_values ltq_platform_files PkgConfig::LTQ_WEBKIT_EXTENSION)
