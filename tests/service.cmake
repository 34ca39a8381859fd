# Service client, request workers, distribution profile and the service stand-in.
find_package(OpenSSL 3 REQUIRED)

add_library(ltq_test_certificates STATIC ${CMAKE_CURRENT_LIST_DIR}/service/test_certificates.cpp)
target_include_directories(ltq_test_certificates PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ltq_test_certificates PRIVATE OpenSSL::SSL OpenSSL::Crypto)

add_unit_test(service_tls_request_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service/tls_request_test.cpp
  LIBS ltq_service_tls ltq_service_standin ltq_test_certificates nlohmann_json::nlohmann_json)

add_unit_test(service_api_request_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service/api_request_test.cpp
  LIBS ltq_service_api_request ltq_service_standin ltq_test_certificates nlohmann_json::nlohmann_json)

add_unit_test(service_profile_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service/profile_test.cpp
  LIBS ltq_service_profile ltq_code_pages)

add_unit_test(service_settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service/settings_test.cpp
  LIBS ltq_service_settings)

# libFuzzer target of the reader's end-of-reply test, any bytes a service sends (LTQ_BUILD_FUZZERS).
add_fuzz_target(json_reply_end_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service/json_reply_end_fuzz.cpp ${PROJECT_SOURCE_DIR}/service/json_reply_end.cpp
  LIBS nlohmann_json::nlohmann_json)
