# Shared build settings and helpers for every folder.

add_library(kf_warnings INTERFACE)
target_compile_options(kf_warnings INTERFACE -Wall -Wextra)
if(KF_WERROR)
  target_compile_options(kf_warnings INTERFACE -Werror)
endif()
# GCC 12's flow warnings look into the inlined std::string and std::optional
# of an optimised build and report overruns, overlaps and unset lengths that
# are not there (string concatenation, optional strings); they come only
# with optimisation, where the test command's GCC tree builds, and would
# fail it under -Werror. Real overruns are the sanitized tree's to find.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(kf_warnings INTERFACE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread
                                               -Wno-restrict -Wno-maybe-uninitialized)
endif()

if(KF_SANITIZE)
  set(KF_SAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${KF_SAN_FLAGS})
  add_link_options(${KF_SAN_FLAGS})
  # Leaks that system libraries keep are not reported (cmake/lsan.supp).
  set(KF_TEST_ENV ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0")
endif()

# With fuzz targets in the tree, every library carries coverage
# instrumentation, so the fuzzers see the code they drive.
if(KF_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Programs link with lld where the compiler can use it: it links the large
# sanitized test programs several times faster than the default linker. A
# program whose link map the engine reads keeps the GNU linker (kf_link_map).
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld KF_HAVE_LLD)
if(KF_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# kf_link_map(target)
# Writes the target's link map beside it (target file name + ".map"), in the
# GNU linker's layout, which the code-usage monitor reads.
function(kf_link_map target)
  target_link_options(${target} PRIVATE -fuse-ld=bfd "LINKER:-Map=$<TARGET_FILE:${target}>.map")
endfunction()

# The test programs share one precompiled GoogleTest and GoogleMock, built
# once by kf_test_pch (an empty program, so that it is compiled exactly as the
# test programs are); parsing them took over half of each test file's
# compile time. With ccache as the compiler launcher, ccache is told to
# accept precompiled headers, and nothing more: it keeps its check that no
# header changed while a file was being compiled, so that a header edited
# during a build never leaves an object made from its old text filed under
# its new one.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache" AND NOT CMAKE_CXX_COMPILER_LAUNCHER MATCHES "SLOPPINESS")
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros
      ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(KF_PCH_FLAGS -Xclang -fno-pch-timestamp)
endif()

# kf_add_test_pch(), called once GoogleTest is found.
function(kf_add_test_pch)
  add_executable(kf_test_pch ${PROJECT_SOURCE_DIR}/cmake/test_pch_main.cpp)
  target_link_libraries(kf_test_pch PRIVATE GTest::gtest GTest::gmock kf_warnings)
  target_compile_options(kf_test_pch PRIVATE -pthread ${KF_PCH_FLAGS})
  target_precompile_headers(kf_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# kf_test_only(target ...)
# Programs and libraries that only tests, benchmarks or fuzzing use (fake
# plug-ins, libraries loaded by tests, seed corpus writers): a tree of the
# product alone (KF_TESTS, KF_BENCH and KF_FUZZ all off) builds them only
# when asked by name, so that its bin/ holds what a user runs.
function(kf_test_only)
  if(NOT KF_TESTS AND NOT KF_BENCH AND NOT KF_FUZZ)
    set_target_properties(${ARGN} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()

# kf_add_test(NAME name SOURCES ... LIBS ... [NO_PCH] [STRESS])
# One GoogleTest executable per component, each case registered with CTest.
# NO_PCH: for a test whose libraries bring compile definitions of their own
# (feature macros from pkg-config), which the shared header was not made with.
# STRESS: for tests that run compiled engine programs or kestrun; every case
# is registered a second time ("stress." before its name, label stress) with
# the engine's pool collecting at every step (KESTRUN_COLLECT_EVERY_STEP), so
# that an object in use that the collector cannot reach fails the run. The
# unit run notes which cases take no collection step and run no other
# program (testkit/step_record.cpp); their second copies, which the switch
# cannot change, get the label "unstepped" too, which scripts/test.sh leaves
# out (cmake/StepRecord.cmake).
function(kf_add_test)
  if(NOT KF_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "NO_PCH;STRESS" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock kf_warnings)
  # Threads on, as GoogleTest is built: -pthread defines _REENTRANT, as the
  # libraries that link SDL do, so that GCC finds the precompiled header
  # made under the same macros in every test program.
  target_compile_options(${T_NAME} PRIVATE -pthread)
  if(NOT T_NO_PCH)
    target_precompile_headers(${T_NAME} REUSE_FROM kf_test_pch)
  endif()
  set(unit_env)
  if(T_STRESS)
    target_link_libraries(${T_NAME} PRIVATE kf_testkit_step_record)
    set(record ${CMAKE_BINARY_DIR}/step-record/${T_NAME}.txt)
    set(unit_env ENVIRONMENT_MODIFICATION "KF_STEP_RECORD=set:${record}")
  endif()
  # Listing a sanitized program's cases can take longer than the default
  # 5 s on a busy machine, and one failed listing stops the whole run.
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS unit ${KF_TEST_ENV} ${unit_env})
  if(T_STRESS)
    gtest_discover_tests(${T_NAME}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      TEST_PREFIX "stress."
      TEST_LIST ${T_NAME}_STRESS_TESTS
      PROPERTIES LABELS stress ${KF_TEST_ENV} ENVIRONMENT_MODIFICATION "KESTRUN_COLLECT_EVERY_STEP=set:1")
    # read by ctest after the stress copies are listed
    set(steps_script ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_steps.cmake)
    file(GENERATE OUTPUT ${steps_script} CONTENT
         "set(KF_STEP_PROGRAM [==[$<TARGET_FILE:${T_NAME}>]==])
set(KF_STEP_FILE [==[${record}]==])
set(KF_STEP_TESTS \${${T_NAME}_STRESS_TESTS})
include([==[${PROJECT_SOURCE_DIR}/cmake/StepRecord.cmake]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${steps_script})
  endif()
endfunction()

# kf_add_bench(NAME name SOURCES ... LIBS ... [STRESS])
# Benchmarks build with every test run and are run once, briefly, as a smoke
# test; real figures come from scripts/bench.sh on a release build.
# STRESS: for benchmarks that run engine programs; the smoke pass runs a
# second time (".stress", labels bench and stress) with the engine's pool
# collecting at every step (KESTRUN_COLLECT_EVERY_STEP).
function(kf_add_bench)
  if(NOT KF_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "STRESS" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark kf_warnings)
  if(KF_TESTS)
    add_test(NAME ${B_NAME}.smoke COMMAND ${B_NAME} --benchmark_min_time=0.001)
    # KF_BENCH_SMOKE: a benchmark whose one pass is long (a soak, a program
    # under the stress switch) runs a short one here
    set_tests_properties(${B_NAME}.smoke PROPERTIES LABELS bench ENVIRONMENT KF_BENCH_SMOKE=1)
    if(B_STRESS)
      add_test(NAME ${B_NAME}.stress COMMAND ${B_NAME} --benchmark_min_time=0.001)
      set_tests_properties(${B_NAME}.stress PROPERTIES LABELS "bench;stress"
                           ENVIRONMENT "KF_BENCH_SMOKE=1;KESTRUN_COLLECT_EVERY_STEP=1")
    endif()
  endif()
endfunction()

# kf_add_fuzzer(NAME name SOURCES ... LIBS ... CORPUS dir [STRESS])
# A libFuzzer target; the test run replays its seed corpus and fuzzes briefly
# (KF_FUZZ_SECONDS, set by scripts/test.sh from the processors available).
# A program set up once can be checked against a fresh one by hand
# (KF_FUZZ_CHECK_RESET, testkit/engine_run.h); the brief run does not, since
# a log that shows a pool address differs between the two for no fault.
# TIMEOUT: seconds one input may take before the run calls it a hang (10).
# STRESS: a second run (".stress") that replays the seed corpus and fuzzes as
# long with the engine's pool collecting at every step
# (KESTRUN_COLLECT_EVERY_STEP), so that an object in use that the collector
# cannot reach fails on new inputs too.
function(kf_add_fuzzer)
  if(NOT KF_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "STRESS" "NAME;CORPUS;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT F_TIMEOUT)
    set(F_TIMEOUT 10)
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} kf_warnings)
  if(KF_TESTS)
    set(work ${CMAKE_BINARY_DIR}/fuzz-work/${F_NAME})
    add_test(NAME ${F_NAME}.fuzz
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 KF_FUZZ_TIMEOUT=${F_TIMEOUT}
              ${CMAKE_SOURCE_DIR}/fuzz/run-brief.sh $<TARGET_FILE:${F_NAME}> ${F_CORPUS} ${work})
    # Started first: each runs for some seconds.
    set_tests_properties(${F_NAME}.fuzz PROPERTIES LABELS fuzz COST 10)
    if(F_STRESS)
      # collecting at every step makes an input many times slower, more so
      # while every fuzz run starts at once: a hang here is a minute
      math(EXPR stress_timeout "${F_TIMEOUT} * 6")
      add_test(NAME ${F_NAME}.stress
        COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 KF_FUZZ_TIMEOUT=${stress_timeout}
                KESTRUN_COLLECT_EVERY_STEP=1
                ${CMAKE_SOURCE_DIR}/fuzz/run-brief.sh $<TARGET_FILE:${F_NAME}> ${F_CORPUS} ${work}-stress)
      set_tests_properties(${F_NAME}.stress PROPERTIES LABELS "fuzz;stress" COST 10)
    endif()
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
# link it. LIBS are linked into the module, and with LIBRARY into that
# library too.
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
    # What the plug-in's code uses, the library that holds that code links:
    # tests and benchmarks link the library without the plug-in.
    target_link_libraries(${P_LIBRARY} PUBLIC kf_common kf_platform ${P_LIBS} PRIVATE kf_warnings)
  endif()
  add_library(${P_NAME} MODULE ${P_EXPORTS})
  set_target_properties(${P_NAME} PROPERTIES PREFIX "" OUTPUT_NAME ${P_FILE} SUFFIX ".so"
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${P_NAME} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  target_include_directories(${P_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_options(${P_NAME} PRIVATE -Wl,--exclude-libs,ALL)
  target_link_libraries(${P_NAME} PRIVATE ${P_LIBRARY} ${P_LIBS} kf_warnings)
endfunction()

# kf_check_library_links()
# Every static library must link what it uses. One that leans on another
# without naming it builds wherever a program happens to link both (the test
# tree) and fails elsewhere (a tree of the benchmarks alone), so for each
# static library of the tree a small program takes all of the library's
# objects, whole, with
# nothing but the library's own link interface: a symbol that nothing it
# names defines fails the build. What an object needs can depend on the
# optimisation (a call the compiler resolves and inlines in a release build
# only), so the test command builds its GCC tree optimised.
# Called once, at the end of the top-level build file.
function(kf_collect_targets out dir)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    kf_collect_targets(below ${sub})
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(kf_check_library_links)
  kf_collect_targets(targets ${PROJECT_SOURCE_DIR})
  foreach(lib IN LISTS targets)
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      add_executable(kf_links_${lib} ${PROJECT_SOURCE_DIR}/cmake/link_check_main.cpp)
      set_target_properties(kf_links_${lib} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/link-check)
      target_link_libraries(kf_links_${lib} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
    endif()
  endforeach()
endfunction()
