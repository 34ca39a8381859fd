# The single-instance test talks D-Bus itself.
pkg_check_modules(LTQ_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
add_unit_test(single_instance_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup/single_instance_test.cpp
  LIBS ltq_platform_single_instance PkgConfig::LTQ_TEST_GIO)
add_unit_test(developer_switch_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup/developer_switch_test.cpp
  LIBS ltq_main_startup)
add_ui_test(main_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup/main_program_test.cpp
  LIBS ltq_main_startup ltq_engine_test_driver)
target_compile_definitions(main_program_test PRIVATE LTQ_MAIN_PROGRAM="$<TARGET_FILE:ltq_main>")
add_dependencies(main_program_test ltq_main)
add_ui_test(frame_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup/frame_test.cpp
  LIBS ltq_main_frame ltq_main_web_process_methods ltq_engine_test_driver)
add_ui_test(page_methods_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup/page_methods_test.cpp
  LIBS ltq_main_frame ltq_main_web_process_methods ltq_engine_test_driver)
target_compile_definitions(page_methods_test PRIVATE LTQ_ENGINE_SOURCES="${PROJECT_SOURCE_DIR}/engine")
