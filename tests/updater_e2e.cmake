# The whole updater in its real window: the worker downloads from a loopback HTTPS server, clears
# and refills a temporary installation folder, and the pages show it to the end.
add_ui_test(updater_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_e2e/updater_e2e_test.cpp
  LIBS ltq_update_frame ltq_update_test_support ltq_engine_test_driver)
