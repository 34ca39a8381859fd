# Program launchers, the WeChat path and the version: methods of the main window.
add_library(ltq_launchers STATIC ${CMAKE_CURRENT_LIST_DIR}/launchers.cpp)
target_include_directories(ltq_launchers PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ltq_launchers PUBLIC ltq_engine_values ltq_processes)
