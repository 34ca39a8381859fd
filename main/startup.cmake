add_library(ltq_main_startup STATIC ${CMAKE_CURRENT_LIST_DIR}/developer_switch.cpp)
target_include_directories(ltq_main_startup PUBLIC ${PROJECT_SOURCE_DIR})
