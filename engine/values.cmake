# Script values and passports: no windowing, usable by every module and its tests.
add_library(ltq_engine_values STATIC
  ${CMAKE_CURRENT_LIST_DIR}/value.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wire_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wire_general.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wire_quick.cpp
  ${CMAKE_CURRENT_LIST_DIR}/passport.cpp)
target_include_directories(ltq_engine_values PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ltq_engine_values PUBLIC nlohmann_json::nlohmann_json)
