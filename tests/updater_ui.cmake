# The updater's window methods, command line and pages.
add_unit_test(updater_frame_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_ui/frame_methods_test.cpp
  LIBS ltq_update_frame)

add_unit_test(updater_command_line_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_ui/command_line_test.cpp)
target_compile_definitions(updater_command_line_test PRIVATE LTQ_UPDATER_PATH="$<TARGET_FILE:ltq_update>")
add_dependencies(updater_command_line_test ltq_update)

add_ui_test(updater_pages_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_ui/pages_test.cpp
  LIBS ltq_update_frame ltq_engine_test_driver)

# Developer tools: in the main program's developer mode only, never in the updater's window.
add_ui_test(updater_developer_tools_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_ui/developer_tools_test.cpp
  LIBS ltq_update_frame ltq_main_frame ltq_engine_test_driver)
