# The whole updater in its real window: the worker downloads from a loopback HTTPS server, clears
# and refills a temporary installation folder, and the pages show it to the end.
add_ui_test(updater_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_e2e/updater_e2e_test.cpp
  LIBS ltq_update_frame ltq_update_test_support ltq_engine_test_driver)

# The main program started while an interrupted switch waits: it hands over to the updater.
add_ui_test(updater_main_start_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_e2e/main_finishes_switch_test.cpp
  LIBS ltq_update_test_support)
target_compile_definitions(updater_main_start_test PRIVATE
  LTQ_MAIN_PROGRAM="$<TARGET_FILE:ltq_main>" LTQ_UPDATE_SWITCH_CHILD="$<TARGET_FILE:update_switch_child>")
add_dependencies(updater_main_start_test ltq_main update_switch_child)
