add_unit_test(engine_values_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine/value_test.cpp ${CMAKE_CURRENT_LIST_DIR}/engine/passport_test.cpp
  LIBS ltq_engine_values)

# libFuzzer target of the bridge's wire reader, any text a page sends (LTQ_BUILD_FUZZERS).
add_fuzz_target(wire_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine/wire_fuzz.cpp ${PROJECT_SOURCE_DIR}/engine/value.cpp
  LIBS nlohmann_json::nlohmann_json)
