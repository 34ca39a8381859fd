add_unit_test(engine_values_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine/value_test.cpp ${CMAKE_CURRENT_LIST_DIR}/engine/passport_test.cpp
  LIBS ltq_engine_values)

# libFuzzer target of the bridge's wire reader, any text a page sends (LTQ_BUILD_FUZZERS).
add_fuzz_target(wire_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine/wire_fuzz.cpp ${PROJECT_SOURCE_DIR}/engine/value.cpp
    ${PROJECT_SOURCE_DIR}/engine/wire_form.cpp ${PROJECT_SOURCE_DIR}/engine/wire_general.cpp
    ${PROJECT_SOURCE_DIR}/engine/wire_quick.cpp
  LIBS nlohmann_json::nlohmann_json)

# A direct method's answer made as script values against the runtime's reading of its wire text,
# in a bare script context.
pkg_check_modules(LTQ_JAVASCRIPTCORE REQUIRED IMPORTED_TARGET javascriptcoregtk-4.1)
add_unit_test(engine_script_values_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine/script_values_test.cpp ${PROJECT_SOURCE_DIR}/engine/script_values.cpp
  LIBS ltq_engine_values PkgConfig::LTQ_JAVASCRIPTCORE)
target_compile_definitions(engine_script_values_test PRIVATE LTQ_RUNTIME_CORE="${PROJECT_SOURCE_DIR}/engine/runtime/core.js")

# The window attributes read from a document's bytes, before its page can tell them.
pkg_check_modules(LTQ_ENGINE_TEST_XML REQUIRED IMPORTED_TARGET libxml-2.0)
add_unit_test(engine_window_document_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine/window_document_test.cpp ${PROJECT_SOURCE_DIR}/engine/window_document.cpp
  LIBS ltq_engine_values PkgConfig::LTQ_ENGINE_TEST_XML)

# libFuzzer target of the same reading, any bytes as a document (LTQ_BUILD_FUZZERS).
add_fuzz_target(window_document_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine/window_document_fuzz.cpp ${PROJECT_SOURCE_DIR}/engine/window_document.cpp
  LIBS ltq_engine_values PkgConfig::LTQ_ENGINE_TEST_XML)
