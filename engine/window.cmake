# Windows with a web view, the page bridge and the page runtime (engine/runtime/*.js, packed).
pkg_check_modules(LTQ_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
# Reads a document's window attributes before its page can (engine/window_document.h).
pkg_check_modules(LTQ_XML REQUIRED IMPORTED_TARGET libxml-2.0)

add_packed_archive(ltq_engine_runtime_scripts ltq_engine_runtime_archive ${CMAKE_CURRENT_LIST_DIR}/runtime)

add_library(ltq_engine_window STATIC
  ${CMAKE_CURRENT_LIST_DIR}/file_addresses.cpp
  ${CMAKE_CURRENT_LIST_DIR}/options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_document.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_modal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_placement.cpp)
target_include_directories(ltq_engine_window PUBLIC ${PROJECT_SOURCE_DIR})
# The toolkit stays private: what uses the engine neither sees nor links GTK and WebKit itself.
target_link_libraries(ltq_engine_window
  PUBLIC ltq_engine_values ltq_engine_archive
  PRIVATE PkgConfig::LTQ_WEBKIT PkgConfig::LTQ_XML ltq_engine_runtime_scripts ltq_path_text ltq_platform_files nlohmann_json::nlohmann_json Threads::Threads)

add_library(ltq_engine_test_driver STATIC ${CMAKE_CURRENT_LIST_DIR}/test_driver.cpp)
# Tests may reach into the toolkit (a web process to end, a timer), so the driver passes it on.
target_link_libraries(ltq_engine_test_driver PUBLIC ltq_engine_window PkgConfig::LTQ_WEBKIT)
