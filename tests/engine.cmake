add_unit_test(engine_values_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine/value_test.cpp ${CMAKE_CURRENT_LIST_DIR}/engine/passport_test.cpp
  LIBS ltq_engine_values)
