# Shared build settings and helpers for every folder.

add_library(kf_warnings INTERFACE)
target_compile_options(kf_warnings INTERFACE -Wall -Wextra)
if(KF_WERROR)
  target_compile_options(kf_warnings INTERFACE -Werror)
endif()

if(KF_SANITIZE)
  set(KF_SAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${KF_SAN_FLAGS})
  add_link_options(${KF_SAN_FLAGS})
endif()

# With fuzz targets in the tree, every library carries coverage
# instrumentation, so the fuzzers see the code they drive.
if(KF_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# kf_add_test(NAME name SOURCES ... LIBS ...)
# One GoogleTest executable per component, each case registered with CTest.
function(kf_add_test)
  if(NOT KF_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock kf_warnings)
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS unit)
endfunction()

# kf_add_bench(NAME name SOURCES ... LIBS ...)
# Benchmarks build with every test run and are run once, briefly, as a smoke
# test; real figures come from scripts/bench.sh on a release build.
function(kf_add_bench)
  if(NOT KF_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark kf_warnings)
  if(KF_TESTS)
    add_test(NAME ${B_NAME}.smoke COMMAND ${B_NAME} --benchmark_min_time=0.001)
    set_tests_properties(${B_NAME}.smoke PROPERTIES LABELS bench)
  endif()
endfunction()

# kf_add_fuzzer(NAME name SOURCES ... LIBS ... CORPUS dir)
# A libFuzzer target; the test run replays its seed corpus and fuzzes briefly.
function(kf_add_fuzzer)
  if(NOT KF_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} kf_warnings)
  if(KF_TESTS)
    set(work ${CMAKE_BINARY_DIR}/fuzz-work/${F_NAME})
    add_test(NAME ${F_NAME}.fuzz
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
              ${CMAKE_SOURCE_DIR}/fuzz/run-brief.sh $<TARGET_FILE:${F_NAME}> ${F_CORPUS} ${work})
    set_tests_properties(${F_NAME}.fuzz PROPERTIES LABELS fuzz)
  endif()
endfunction()

# kf_plugin_output(target name)
# Product libraries are loaded by file name at run time: "name.dll" in a
# settings file finds "name.so" in the program folder.
function(kf_plugin_output target name)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${name} SUFFIX ".so")
endfunction()
