# File times, photo capture dates and export copies, on real files in temporary folders.
add_unit_test(file_methods_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/files/errors_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/files/file_times_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/files/access_times_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/files/photo_dates_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/files/photo_writes_oracle_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/files/photo_identity_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/files/photo_date_reading_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/files/export_copies_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/files/copy_names_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/files/ntfs_creation_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/files/fat_times_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/files/temporary_files_test.cpp
  LIBS ltq_file_methods ltq_platform_files ltq_engine_values PkgConfig::LTQ_FILES_EXIV2 nlohmann_json::nlohmann_json)

# Photo dates over many writes, multi-picture photos and new Exif segments, against exiftool.
add_unit_test(photo_growth_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/files/photo_growth_test.cpp
  LIBS ltq_file_methods ltq_platform_files ltq_engine_values PkgConfig::LTQ_FILES_EXIV2 nlohmann_json::nlohmann_json)

# Dates written over and taken away where they stand, held against Exiv2's reading of the whole photo.
add_unit_test(in_place_date_writes_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/files/in_place_date_writes_test.cpp
  LIBS ltq_file_methods ltq_platform_files ltq_engine_values PkgConfig::LTQ_FILES_EXIV2 nlohmann_json::nlohmann_json)

# In-place writes made durable once per run, and a flush the disk fails.
add_unit_test(durable_writes_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/files/volume_flushes_test.cpp
  LIBS ltq_file_methods ltq_platform_files ltq_engine_values PkgConfig::LTQ_FILES_EXIV2 nlohmann_json::nlohmann_json)
# Never beside the other test of a disk that fails its flushes: one whole-machine sync there
# would take the failure this test's own flush must hear.
set_tests_properties(durable_writes_test PROPERTIES RESOURCE_LOCK failing_disk)

# The capture-date locator on crafted bytes.
add_unit_test(exif_layout_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/files/exif_layout_test.cpp
  LIBS ltq_exif_layout ltq_engine_values)

# libFuzzer target of the locator (LTQ_BUILD_FUZZERS).
add_fuzz_target(exif_layout_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/files/exif_layout_fuzz.cpp ${PROJECT_SOURCE_DIR}/main/exif_layout.cpp)

# libFuzzer target of photo date writes against Exiv2's reading (LTQ_BUILD_FUZZERS).
add_fuzz_target(exif_write_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/files/exif_write_fuzz.cpp ${PROJECT_SOURCE_DIR}/main/exif_layout.cpp
    ${PROJECT_SOURCE_DIR}/main/exif_edit.cpp
  LIBS ltq_file_methods PkgConfig::LTQ_FILES_EXIV2)
