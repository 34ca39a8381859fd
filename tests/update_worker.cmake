# Tests of the updater's queues and worker; downloads go to a loopback HTTPS server of their own.
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(LTQ_UPDATE_TEST_MINIZIP REQUIRED IMPORTED_TARGET minizip)

add_library(ltq_update_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/update/support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update/https_server.cpp)
target_include_directories(ltq_update_test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ltq_update_test_support
  PUBLIC ltq_update_worker ltq_code_pages PkgConfig::LTQ_UPDATE_TEST_MINIZIP ZLIB::ZLIB OpenSSL::SSL OpenSSL::Crypto
         GTest::gtest)
target_compile_definitions(ltq_update_test_support PRIVATE
  LTQ_HTTPS_TEST_SERVER="$<TARGET_FILE:https_test_server>")
add_dependencies(ltq_update_test_support https_test_server)

add_unit_test(update_queues_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/update/queues_test.cpp LIBS ltq_update_queues)
foreach(module package keep_list cleanup unpack unpack_plan download worker)
  add_unit_test(update_${module}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/update/${module}_test.cpp
    LIBS ltq_update_test_support)
endforeach()
