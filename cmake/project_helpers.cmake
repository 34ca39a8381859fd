# Includes every *.cmake fragment of the current source folder, in name order.
macro(include_folder_fragments)
  file(GLOB _fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _fragments)
  foreach(_fragment IN LISTS _fragments)
    include(${_fragment})
  endforeach()
endmacro()

# A unit test: one executable from the given sources, linked with GoogleTest, registered with ctest.
function(add_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS "unit;${T_LABELS}")
endfunction()

# A UI test: like a unit test, but run in a real window, so it needs a display (xvfb-run).
function(add_ui_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS "ui" RUN_SERIAL TRUE
                       ENVIRONMENT "LTQ_SNAPSHOT_DIR=${CMAKE_BINARY_DIR}/snapshots")
endfunction()

# libFuzzer targets, for the parsers that meet outside input: clang only, built when asked for
# (cmake -DLTQ_BUILD_FUZZERS=ON -DCMAKE_CXX_COMPILER=clang++ ...; then run build/tests/<name>).
option(LTQ_BUILD_FUZZERS "Build the libFuzzer targets (needs clang)" OFF)

# add_fuzz_target(<name> SOURCES <fuzz source> <code under test>... [LIBS ...]): the code under
# test is compiled into the target, so that it is instrumented too.
function(add_fuzz_target name)
  if(NOT LTQ_BUILD_FUZZERS)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()
