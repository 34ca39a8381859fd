# Page-to-native calls per second through a real window (needs a display: run under xvfb-run -a).
add_executable(engine_calls ${CMAKE_CURRENT_LIST_DIR}/engine_calls.cpp)
target_link_libraries(engine_calls PRIVATE ltq_engine_test_driver)
# The wire form of one list entry, read, written and copied (not a test).
add_executable(wire_bench ${CMAKE_CURRENT_LIST_DIR}/wire_bench.cpp)
target_link_libraries(wire_bench PRIVATE ltq_engine_values)
