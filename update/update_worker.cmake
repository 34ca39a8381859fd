# The updater's queues (shared with its window) and its worker: download, keep list, clean-up,
# unpacking. Testable without a window.
find_package(CURL REQUIRED)
pkg_check_modules(LTQ_UPDATE_MINIZIP REQUIRED IMPORTED_TARGET minizip)

add_library(ltq_update_queues STATIC ${CMAKE_CURRENT_LIST_DIR}/queues.cpp)
target_include_directories(ltq_update_queues PUBLIC ${PROJECT_SOURCE_DIR})

# The switch and staging records, with the file helpers they use: the main program reads the
# switch record too.
find_package(ZLIB REQUIRED)
add_library(ltq_update_switch_record STATIC
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/switch_record.cpp)
target_include_directories(ltq_update_switch_record PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ltq_update_switch_record PRIVATE ltq_platform_files ltq_text_folding ZLIB::ZLIB)

add_library(ltq_update_worker STATIC
  ${CMAKE_CURRENT_LIST_DIR}/download.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keep_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cleanup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unpack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unpack_plan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/worker.cpp)
target_include_directories(ltq_update_worker PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ltq_update_worker
  PUBLIC ltq_update_queues ltq_update_switch_record PkgConfig::LTQ_UPDATE_MINIZIP
  PRIVATE ltq_code_pages ltq_platform_files ltq_update_release_address CURL::libcurl nlohmann_json::nlohmann_json ltq_text_folding)
