# Speed of the file-time and photo-date methods against exiv2, exiftool, touch and a plain copy
# (not a test).
# Run: files_bench [photo folder] [count]; compares with exiv2, exiftool (Debian:
# libimage-exiftool-perl) and touch where they are installed.
add_executable(files_bench ${CMAKE_CURRENT_LIST_DIR}/files_bench.cpp)
target_link_libraries(files_bench PRIVATE ltq_file_methods ltq_exif_layout)
