# Packed document archives: the archive type, and add_packed_archive() to pack a documents folder
# into a static library at build time (repacked whenever a file of the folder changes).
add_library(ltq_engine_archive STATIC ${CMAKE_CURRENT_LIST_DIR}/archive.cpp)
target_include_directories(ltq_engine_archive PUBLIC ${PROJECT_SOURCE_DIR})

# add_packed_archive(<target> <function_name> <folder>)
# Makes the static library <target> defining `const engine::archive& <function_name>()` (the name
# may carry a namespace, "ns::name") with every file under <folder>, named by its path relative to
# <folder> with "/" separators. Files and folders whose names start with "." are left out.
# Declare the function where it is used: `const engine::archive& <function_name>();`.
function(add_packed_archive target function_name folder)
  get_filename_component(_folder "${folder}" ABSOLUTE)
  file(GLOB_RECURSE _packed_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${_folder}/*")
  set(_generated "${CMAKE_CURRENT_BINARY_DIR}/${target}_packed.cpp")
  add_custom_command(
    OUTPUT "${_generated}"
    COMMAND ltq_pack_archive "${_folder}" "${function_name}" "${_generated}"
    DEPENDS ltq_pack_archive ${_packed_files}
    COMMENT "Packing ${_folder} into ${target}"
    VERBATIM)
  add_library(${target} STATIC "${_generated}")
  target_link_libraries(${target} PUBLIC ltq_engine_archive)
endfunction()
