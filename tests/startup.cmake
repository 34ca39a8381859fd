add_unit_test(single_instance_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup/single_instance_test.cpp
  LIBS ltq_platform_single_instance)
add_unit_test(developer_switch_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup/developer_switch_test.cpp
  LIBS ltq_main_startup)
