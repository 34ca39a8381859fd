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

# The worker as a process of its own, for the tests that kill it mid-way.
add_executable(update_worker_child ${CMAKE_CURRENT_LIST_DIR}/update/worker_child.cpp)
target_link_libraries(update_worker_child PRIVATE ltq_update_worker)
# The same, stepped through the switch.
add_executable(update_switch_child ${CMAKE_CURRENT_LIST_DIR}/update/switch_child.cpp)
target_link_libraries(update_switch_child PRIVATE ltq_update_worker)

add_unit_test(update_queues_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/update/queues_test.cpp LIBS ltq_update_queues)
foreach(module package keep_list keep_forms cleanup unpack unpack_plan download worker switch)
  add_unit_test(update_${module}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/update/${module}_test.cpp
    LIBS ltq_update_test_support)
endforeach()
target_compile_definitions(update_worker_test PRIVATE LTQ_UPDATE_WORKER_CHILD="$<TARGET_FILE:update_worker_child>")
add_dependencies(update_worker_test update_worker_child)
target_compile_definitions(update_switch_test PRIVATE LTQ_UPDATE_SWITCH_CHILD="$<TARGET_FILE:update_switch_child>")
add_dependencies(update_switch_test update_switch_child)

# libFuzzer target of the package check and unpacking; clang only, built when asked for:
#   cmake -DLTQ_BUILD_FUZZERS=ON -DCMAKE_CXX_COMPILER=clang++ ...; build/tests/update_package_fuzz
#   tests/update/make_package_fuzz_seeds.py /tmp/seeds
#   build/tests/update_package_fuzz -artifact_prefix=/tmp/ -max_len=65536 /tmp/corpus /tmp/seeds
# The fuzzer works in a folder of its own as current directory: give it absolute paths.
if(LTQ_BUILD_FUZZERS)
  # The worker's own sources are compiled into the target with coverage; the library brings what
  # they link with.
  get_target_property(ltq_update_worker_sources ltq_update_worker SOURCES)
  add_executable(update_package_fuzz ${CMAKE_CURRENT_LIST_DIR}/update/package_fuzz.cpp ${ltq_update_worker_sources})
  target_link_libraries(update_package_fuzz PRIVATE ltq_update_worker ltq_code_pages)
  target_compile_options(update_package_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(update_package_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
