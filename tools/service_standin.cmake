# The stand-in of the maker's service: a library for tests, a program for trying things by hand.
find_package(OpenSSL 3 REQUIRED)

add_library(ltq_service_standin STATIC ${CMAKE_CURRENT_LIST_DIR}/service_standin.cpp)
target_include_directories(ltq_service_standin PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ltq_service_standin PUBLIC Threads::Threads
                      PRIVATE OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json)

add_executable(service_standin ${CMAKE_CURRENT_LIST_DIR}/service_standin_main.cpp)
target_link_libraries(service_standin PRIVATE ltq_service_standin)
