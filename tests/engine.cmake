add_unit_test(engine_values_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine/value_test.cpp ${CMAKE_CURRENT_LIST_DIR}/engine/passport_test.cpp
  LIBS ltq_engine_values)

# libFuzzer target of the bridge's wire reader (any text a page sends); built with LTQ_BUILD_FUZZERS.
if(LTQ_BUILD_FUZZERS)
  add_executable(wire_fuzz ${CMAKE_CURRENT_LIST_DIR}/engine/wire_fuzz.cpp ${PROJECT_SOURCE_DIR}/engine/value.cpp)
  target_include_directories(wire_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(wire_fuzz PRIVATE nlohmann_json::nlohmann_json)
  target_compile_options(wire_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(wire_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
