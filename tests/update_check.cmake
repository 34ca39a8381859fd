add_ui_test(update_check_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_check/update_check_test.cpp
  LIBS ltq_main_frame ltq_engine_test_driver ltq_service_standin ltq_test_certificates
       ltq_update_release_address)
target_include_directories(update_check_test PRIVATE ${PROJECT_SOURCE_DIR})
