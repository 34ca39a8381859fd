# The main screen's editing road in the real window, on real files: adding, workbench, cell
# editor, apply and reset.
add_ui_test(main_road_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_road/main_road_test.cpp
  LIBS ltq_main_frame ltq_engine_test_driver)

# Long work paints while it runs and before its result window opens.
add_ui_test(main_road_long_work_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_road/long_work_test.cpp
  LIBS ltq_main_frame ltq_engine_test_driver)

# Adding in slices: the workbench read once per slice, each entry given what its mode gives it.
add_ui_test(main_road_adding_slices_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_road/adding_slices_test.cpp
  LIBS ltq_main_frame ltq_engine_test_driver)

# Runs report only what is on the disk: one flush per run before the result window, and a flush
# the disk fails turns the run to failure.
add_ui_test(main_road_durable_runs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_road/durable_runs_test.cpp
  LIBS ltq_main_frame ltq_engine_test_driver)
# Never beside the other test of a disk that fails its flushes: one whole-machine sync there
# would take the failure this test's own flush must hear.
set_tests_properties(main_road_durable_runs_test PROPERTIES RESOURCE_LOCK failing_disk)

# What an apply refuses or keeps: numbered copies beside the user's files, sources that cannot
# be read, years beyond four digits or before year 1, and a press on a tab during long work.
add_ui_test(main_road_apply_refusals_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_road/apply_refusals_test.cpp
  LIBS ltq_main_frame ltq_engine_test_driver)
