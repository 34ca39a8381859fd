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

# Fuzz targets (libFuzzer): only when asked for, and only with clang.
option(LTQ_FUZZ "Build the fuzz targets (needs clang with libFuzzer)" OFF)
if(LTQ_FUZZ)
  add_executable(json_reply_end_fuzz ${CMAKE_CURRENT_LIST_DIR}/service/json_reply_end_fuzz.cpp
                                     ${PROJECT_SOURCE_DIR}/service/json_reply_end.cpp)
  target_include_directories(json_reply_end_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(json_reply_end_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(json_reply_end_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(json_reply_end_fuzz PRIVATE nlohmann_json::nlohmann_json)
endif()
