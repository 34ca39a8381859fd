# The updater program `update`: its window `frame`, its packed pages and its start-up.
add_packed_archive(ltq_update_ui update::ui_archive ${CMAKE_CURRENT_LIST_DIR}/ui)

add_library(ltq_update_frame STATIC ${CMAKE_CURRENT_LIST_DIR}/frame.cpp)
target_include_directories(ltq_update_frame PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ltq_update_frame
  PUBLIC ltq_engine_window ltq_update_ui ltq_update_worker
  PRIVATE ltq_processes)

add_executable(ltq_update ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
set_target_properties(ltq_update PROPERTIES OUTPUT_NAME update)
target_link_libraries(ltq_update PRIVATE ltq_update_frame ltq_update_worker)
