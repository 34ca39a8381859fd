# Speed of the file-time and photo-date methods against exiftool and touch (not a test).
# Run: files_bench [photo folder] [count]; needs exiftool (Debian: libimage-exiftool-perl).
add_executable(files_bench ${CMAKE_CURRENT_LIST_DIR}/files_bench.cpp)
target_link_libraries(files_bench PRIVATE ltq_file_methods)
