# The main program's web process extension: the rows of the window's method table that run in the
# page's own process (main/frame_methods.h). WebKit loads every module of the folder, so the folder
# holds this one alone.
set(LTQ_MAIN_WEB_EXTENSIONS_DIR ${CMAKE_BINARY_DIR}/main/web-extensions)
set_target_properties(ltq_engine_values ltq_file_methods ltq_platform_files ltq_shell_methods ltq_paths ltq_shell
  ltq_processes ltq_dialogs ltq_code_pages ltq_exif_layout PROPERTIES POSITION_INDEPENDENT_CODE ON)
add_library(ltq_main_web_process_methods STATIC ${CMAKE_CURRENT_LIST_DIR}/web_process_methods.cpp)
set_target_properties(ltq_main_web_process_methods PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(ltq_main_web_process_methods PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ltq_main_web_process_methods PUBLIC ltq_file_methods ltq_shell_methods)
add_library(ltq_main_web_extension MODULE ${CMAKE_CURRENT_LIST_DIR}/web_extension_module.cpp)
set_target_properties(ltq_main_web_extension PROPERTIES
  OUTPUT_NAME ltq_main_files PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${LTQ_MAIN_WEB_EXTENSIONS_DIR})
target_link_libraries(ltq_main_web_extension PRIVATE ltq_engine_web_extension ltq_main_web_process_methods)
target_link_options(ltq_main_web_extension PRIVATE -Wl,--no-undefined)
add_dependencies(ltq_main_frame ltq_main_web_extension)
target_compile_definitions(ltq_main_frame PRIVATE LTQ_MAIN_WEB_EXTENSIONS_DIR="${LTQ_MAIN_WEB_EXTENSIONS_DIR}")
