# The rule for download addresses, shared by the updater and the main program's update check.
add_library(ltq_update_release_address STATIC ${CMAKE_CURRENT_LIST_DIR}/release_address.cpp)
target_include_directories(ltq_update_release_address PUBLIC ${PROJECT_SOURCE_DIR})
