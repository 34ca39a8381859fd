# Time and memory of the updater's install of a release package beside unzip (not a test).
# Run: xvfb-run update_package_bench [small entries] [MiB of the large entry]
add_executable(update_package_bench ${CMAKE_CURRENT_LIST_DIR}/update_package_bench.cpp)
target_link_libraries(update_package_bench PRIVATE ltq_update_test_support ltq_update_frame)
