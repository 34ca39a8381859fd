# The main screen's editing road in the real window, on real files: adding, workbench, cell
# editor, apply and reset.
add_ui_test(main_road_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_road/main_road_test.cpp
  LIBS ltq_main_frame ltq_engine_test_driver)
