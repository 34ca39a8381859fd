# The main window's methods on file times, photo capture dates and export copies.
pkg_check_modules(LTQ_FILES_EXIV2 REQUIRED IMPORTED_TARGET GLOBAL exiv2)
# Where a photo keeps its capture date, read without Exiv2.
add_library(ltq_exif_layout STATIC ${CMAKE_CURRENT_LIST_DIR}/exif_layout.cpp ${CMAKE_CURRENT_LIST_DIR}/exif_edit.cpp)
target_include_directories(ltq_exif_layout PUBLIC ${PROJECT_SOURCE_DIR})
add_library(ltq_file_methods STATIC
  ${CMAKE_CURRENT_LIST_DIR}/time_nodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/photo_dates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export_copies.cpp)
target_include_directories(ltq_file_methods PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ltq_file_methods PUBLIC ltq_engine_values ltq_platform_files ltq_path_text PRIVATE ltq_exif_layout PkgConfig::LTQ_FILES_EXIV2)
