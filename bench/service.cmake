# Time to read service replies sent in one-byte TLS records, through the real client (not a test).
add_executable(reply_reading_bench ${CMAKE_CURRENT_LIST_DIR}/reply_reading_bench.cpp)
target_link_libraries(reply_reading_bench PRIVATE ltq_service_tls ltq_service_standin ltq_test_certificates)
