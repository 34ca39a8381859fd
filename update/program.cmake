# The updater program `update`: its window `frame`, its packed pages and its start-up.
add_packed_archive(ltq_update_ui update::ui_archive ${CMAKE_CURRENT_LIST_DIR}/ui)

add_library(ltq_update_frame STATIC ${CMAKE_CURRENT_LIST_DIR}/frame.cpp)
target_include_directories(ltq_update_frame PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ltq_update_frame
  PUBLIC ltq_engine_window ltq_update_ui ltq_update_worker
  PRIVATE ltq_processes)

add_executable(ltq_update ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
# The two programs ship in one folder: the main program starts the updater from its own folder,
# and the updater starts the main program from its own. The build lays them out the same way.
set_target_properties(ltq_update PROPERTIES OUTPUT_NAME update RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/main)
target_link_libraries(ltq_update PRIVATE ltq_update_frame ltq_update_worker)
