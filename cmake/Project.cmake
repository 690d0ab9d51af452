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

# kf_add_plugin(NAME target [FILE name] [EXPORTS source] [LIBRARY lib] [LIBS ...])
# A library that a program loads at run time by file name: "name.dll" in a
# settings file finds FILE.so (FILE defaults to NAME) in the program folder.
# The module is built from EXPORTS (default exports.cpp) and leaves only the
# functions marked for export: everything else is hidden, the static
# libraries it links stay inside it, and GCC's unique symbols, which would
# keep it mapped after it is freed, are off.
# With LIBRARY, every other source file of the calling folder first goes into
# the static library of that name, linking the bus helpers and the platform
# library; the module, the tests, the benchmarks and the fuzz targets all
# link it. LIBS are linked into the module.
function(kf_add_plugin)
  cmake_parse_arguments(P "" "NAME;FILE;EXPORTS;LIBRARY" "LIBS" ${ARGN})
  if(NOT P_FILE)
    set(P_FILE ${P_NAME})
  endif()
  if(NOT P_EXPORTS)
    set(P_EXPORTS exports.cpp)
  endif()
  if(P_LIBRARY)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${P_EXPORTS})
    add_library(${P_LIBRARY} STATIC ${sources})
    set_target_properties(${P_LIBRARY} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(${P_LIBRARY} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${P_LIBRARY} PUBLIC kf_common kf_platform PRIVATE kf_warnings)
  endif()
  add_library(${P_NAME} MODULE ${P_EXPORTS})
  set_target_properties(${P_NAME} PROPERTIES PREFIX "" OUTPUT_NAME ${P_FILE} SUFFIX ".so"
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${P_NAME} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  target_include_directories(${P_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_options(${P_NAME} PRIVATE -Wl,--exclude-libs,ALL)
  target_link_libraries(${P_NAME} PRIVATE ${P_LIBRARY} ${P_LIBS} kf_warnings)
endfunction()
