# Start to usable screen of the main program beside a bare WebKitGTK window (not a test).
# Run: xvfb-run -a -s "-screen 0 1600x1000x24" startup_bench [runs].
pkg_check_modules(LTQ_BENCH_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
add_executable(bare_window ${CMAKE_CURRENT_LIST_DIR}/bare_window.cpp)
target_link_libraries(bare_window PRIVATE PkgConfig::LTQ_BENCH_WEBKIT)
add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
target_link_libraries(startup_bench PRIVATE PkgConfig::LTQ_BENCH_WEBKIT)
target_compile_definitions(startup_bench PRIVATE
  LTQ_MAIN_PROGRAM="$<TARGET_FILE:ltq_main>" LTQ_BARE_WINDOW="$<TARGET_FILE:bare_window>")
add_dependencies(startup_bench ltq_main bare_window)
