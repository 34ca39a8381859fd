# The archive packer: a build-time tool that add_packed_archive() (engine/archive.cmake) runs.
add_executable(ltq_pack_archive ${CMAKE_CURRENT_LIST_DIR}/pack_archive.cpp)
