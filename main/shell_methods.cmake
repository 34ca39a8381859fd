# The main window's methods for folders, paths, the file manager and the pickers.
add_library(ltq_shell_methods STATIC
  ${CMAKE_CURRENT_LIST_DIR}/folder_methods.cpp
  ${CMAKE_CURRENT_LIST_DIR}/picker_methods.cpp)
target_include_directories(ltq_shell_methods PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ltq_shell_methods PUBLIC ltq_engine_window ltq_paths ltq_path_text ltq_shell ltq_dialogs)
