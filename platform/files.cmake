# Files on the host: Windows error numbers from errno, file times, copies, reads that leave
# access times alone.
add_library(ltq_platform_files STATIC
  ${CMAKE_CURRENT_LIST_DIR}/errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_times.cpp
  ${CMAKE_CURRENT_LIST_DIR}/copies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reading_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/temporary_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_replacement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/volume_flushes.cpp)
target_include_directories(ltq_platform_files PUBLIC ${PROJECT_SOURCE_DIR})
