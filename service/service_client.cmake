# The service client (settings, TLS request, request workers) and the distribution profile.
find_package(OpenSSL 3 REQUIRED)

add_library(ltq_service_settings STATIC ${CMAKE_CURRENT_LIST_DIR}/settings.cpp)
target_include_directories(ltq_service_settings PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ltq_service_settings PRIVATE nlohmann_json::nlohmann_json)

add_library(ltq_service_tls STATIC ${CMAKE_CURRENT_LIST_DIR}/tls_request.cpp ${CMAKE_CURRENT_LIST_DIR}/json_reply_end.cpp)
target_include_directories(ltq_service_tls PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ltq_service_tls PUBLIC ltq_service_settings
                      PRIVATE OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json Threads::Threads)

add_library(ltq_service_api_request STATIC ${CMAKE_CURRENT_LIST_DIR}/api_request.cpp)
target_include_directories(ltq_service_api_request PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ltq_service_api_request PUBLIC ltq_engine_values
                      PRIVATE ltq_service_tls Threads::Threads)

add_library(ltq_service_profile STATIC ${CMAKE_CURRENT_LIST_DIR}/profile.cpp)
target_include_directories(ltq_service_profile PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ltq_service_profile PUBLIC ltq_engine_values ltq_service_settings
                      PRIVATE ltq_code_pages)

# The settings file the main program reads beside itself; the installation replaces its values
# (certificates, service address) with the real ones.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/main/settings.json
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/main
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/settings.default.json
          ${CMAKE_BINARY_DIR}/main/settings.json
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/settings.default.json
  COMMENT "Copying the default settings beside the main program")
add_custom_target(ltq_settings_file ALL DEPENDS ${CMAKE_BINARY_DIR}/main/settings.json)
