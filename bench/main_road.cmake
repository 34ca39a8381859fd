# The main screen's road at scale through the real page: adding, applying and resetting thousands of
# files, against the same file work done natively (not a test). Run: xvfb-run -a main_road_bench [--quick].
add_executable(main_road_bench ${CMAKE_CURRENT_LIST_DIR}/main_road_bench.cpp)
target_link_libraries(main_road_bench PRIVATE ltq_main_frame ltq_engine_test_driver)
