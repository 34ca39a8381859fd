# A loopback HTTPS file server that download tests start with certificates of their own.
find_package(OpenSSL REQUIRED)
add_executable(https_test_server ${CMAKE_CURRENT_LIST_DIR}/https_test_server.cpp)
target_link_libraries(https_test_server PRIVATE OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
target_include_directories(https_test_server PRIVATE ${PROJECT_SOURCE_DIR})
