# libFuzzer targets for the parsers that meet outside input, built only on request and only with
# clang: cmake -DLTQ_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ ... then run e.g. build/tests/path_text_fuzz.
option(LTQ_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(LTQ_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "LTQ_FUZZ needs clang (libFuzzer)")
  endif()
  set(_fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  # The code under test is compiled into each target, so that it is instrumented too.
  add_executable(path_text_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/path_text_fuzz.cpp ${PROJECT_SOURCE_DIR}/platform/path_text.cpp)
  add_executable(wire_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/wire_fuzz.cpp ${PROJECT_SOURCE_DIR}/engine/value.cpp)
  target_link_libraries(wire_fuzz PRIVATE nlohmann_json::nlohmann_json)
  foreach(_fuzzer path_text_fuzz wire_fuzz)
    target_include_directories(${_fuzzer} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(${_fuzzer} PRIVATE ${_fuzz_flags})
    target_link_options(${_fuzzer} PRIVATE ${_fuzz_flags})
  endforeach()
endif()
