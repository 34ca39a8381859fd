# The main screen's road at scale through the real page: adding a folder of files, recomputing a
# stepped mode and applying it (not a test). Run: xvfb-run -a main_road_bench [count].
add_executable(main_road_bench ${CMAKE_CURRENT_LIST_DIR}/main_road_bench.cpp)
target_link_libraries(main_road_bench PRIVATE ltq_main_frame ltq_engine_test_driver)
