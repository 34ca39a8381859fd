# Time and memory of the updater's package check and unpacking on a large entry (not a test).
# Run: update_package_bench [MiB]
add_executable(update_package_bench ${CMAKE_CURRENT_LIST_DIR}/update_package_bench.cpp)
target_link_libraries(update_package_bench PRIVATE ltq_update_test_support)
