# The main program: its window class, start-up and packed screen documents.
add_packed_archive(ltq_main_archive main_window::main_archive ${CMAKE_CURRENT_LIST_DIR}/ui)

add_library(ltq_main_frame STATIC
  ${CMAKE_CURRENT_LIST_DIR}/frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_methods.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_main.cpp)
target_include_directories(ltq_main_frame PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ltq_main_frame PUBLIC
  ltq_main_archive ltq_engine_window ltq_main_startup ltq_platform_single_instance
  ltq_file_methods ltq_shell_methods ltq_launchers ltq_service_api_request ltq_service_profile
  ltq_service_settings ltq_platform_files ltq_update_switch_record
  PRIVATE nlohmann_json::nlohmann_json)

add_executable(ltq_main ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
set_target_properties(ltq_main PROPERTIES OUTPUT_NAME "朗拓时戳工坊")
target_link_libraries(ltq_main PRIVATE ltq_main_frame)
if(TARGET ltq_settings_file)
  add_dependencies(ltq_main ltq_settings_file)
endif()
