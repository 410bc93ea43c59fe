# Helpers shared by every module's CMakeLists.txt.
#
#   fws_library(<target> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [NO_UNITY])
#   fws_test(<target> LABELS <label> SOURCES ... DEPS ... [SANITIZE address|thread ...] [DISPLAY]
#            [COST <seconds>] [THREAD_COST <seconds>])
#   fws_bench(<name> SOURCES ... DEPS ... [DISPLAY] [EXIT_ARGS ...])
#                                             -> build/bin/<name>_bench, and a ctest test
#                                             <name>_bench_exits (label bench) that runs it briefly
#   fws_fuzz(<name> SOURCES ... DEPS ... [SEEDS ... [SEED_DEPS ...] [SEED_ARGS ...]])
#                                             -> build-fuzz/fuzz/<name>_fuzz (FWS_FUZZ trees only)
#   fws_generate_data(OUTPUT ... COMMAND ... DEPENDS ...)   the demo's generated data (see below)
#   fws_test_tmpdir(<test> ...)               a test made with add_test keeps its temporary files
#                                             in the tree (see FWS_TEST_TMPDIR)
#
# Include roots: Engine/Source, Platform/Source and DemoEffects/Source, so code includes
# "Core/ComPointer.h", "System/Window.h", "Player/DemoPlayer.h".

set(FWS_INCLUDE_ROOTS
  ${CMAKE_SOURCE_DIR}/Engine/Source
  ${CMAKE_SOURCE_DIR}/Platform/Source
  ${CMAKE_SOURCE_DIR}/DemoEffects/Source
  ${CMAKE_SOURCE_DIR}/Demo/Source)

# The optimisation of the fuzz tree's code. -O1 fuzzes about twice as fast as -O0; the tree
# scripts/test.sh makes for its short fuzz runs and its AddressSanitizer tests compiles at -O0
# (in half the time: with the sanitizers, optimising is most of the compile).
set(FWS_FUZZ_OPTIMIZATION -O1 CACHE STRING "Optimisation of a fuzz tree's code")
if(FWS_FUZZ)
  # Everything carries coverage and the sanitizers; only the fuzz targets link libFuzzer.
  # With FWS_SANITIZE=address the same tree also builds the tests marked for AddressSanitizer
  # (scripts/test.sh does so): one instrumented compile of the engine serves both.
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR (FWS_SANITIZE AND NOT FWS_SANITIZE STREQUAL "address"))
    message(FATAL_ERROR "FWS_FUZZ needs clang (CC=clang CXX=clang++) and FWS_SANITIZE empty or address")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
    ${FWS_FUZZ_OPTIMIZATION} -gline-tables-only)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(FWS_SANITIZER_BUILD=1)
  add_custom_target(fws_fuzz_targets)
elseif(FWS_SANITIZE STREQUAL "address")
  # -O1 and line tables, as in the fuzz tree: the sanitizers find the same faults and report
  # them with file and line, and the tree compiles about a third faster.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -O1 -g1)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(FWS_SANITIZER_BUILD=1)
elseif(FWS_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1 -g1)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(FWS_SANITIZER_BUILD=1)
elseif(FWS_SANITIZE)
  message(FATAL_ERROR "FWS_SANITIZE must be empty, address or thread")
endif()

# Line tables instead of full debug information: backtraces and sanitizer reports keep file
# and line, the tree compiles about an eighth faster and the test executables are a third of
# the size (scripts/test.sh makes build/ so; a debugger then shows no variables).
option(FWS_LINE_TABLES_ONLY "Debug information of line tables only" OFF)
if(FWS_LINE_TABLES_ONLY)
  add_compile_options(-g1)
endif()

# lld links the many test executables several times faster than the system linker. One
# thread a link: the links run side by side with the compiles, and lld's threads then cost a
# third more CPU time for no gain in wall time.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld FWS_HAVE_LLD)
if(FWS_HAVE_LLD)
  add_link_options(-fuse-ld=lld -Wl,--threads=1)
endif()

# Test code is compiled at -O0, lighter than the code it tests: most of a test source's compile
# time went to optimising GoogleTest's expansions, which bought nothing (at -O1 the sources took
# half again as long to compile, and the tests the same CPU time to run). Line tables stay, so
# backtraces keep file and line; set it empty to step through a test with full debug info.
# In the sanitizer trees the code under test keeps the tree's -O1, and the fuzzing coverage is
# left out of the test sources: only the fuzz targets and the libraries they run are fuzzed.
set(FWS_TEST_COMPILE_OPTIONS "-O0;-g1" CACHE STRING "Compile options of the test sources (not in Debug builds)")
if(FWS_FUZZ)
  list(APPEND FWS_TEST_COMPILE_OPTIONS -fno-sanitize=fuzzer-no-link)
endif()

# FWS_DATA_TREE: a build tree of the same sources (scripts/test.sh gives build/) whose
# generated data this tree copies instead of building the tools and running them itself.
# The sanitizer and fuzz trees use it: there the tools would be built again and run slowly
# under the sanitizers, to make the same files. The tools' own tests still build and run them.
set(FWS_DATA_TREE "" CACHE PATH "Build tree whose generated data (GeneratedData/, Data/Data.zip) this tree copies")

# One step of the demo's data, declared as add_custom_command(OUTPUT ... COMMAND ... DEPENDS
# ...). With FWS_DATA_TREE the same outputs are copied from that tree, which must have built
# them (a missing one stops the build naming the file).
function(fws_generate_data)
  if(NOT FWS_DATA_TREE)
    add_custom_command(${ARGN})
    return()
  endif()
  cmake_parse_arguments(ARG "VERBATIM" "COMMENT;WORKING_DIRECTORY" "OUTPUT;COMMAND;DEPENDS;BYPRODUCTS" ${ARGN})
  set(copies)
  set(originals)
  foreach(output IN LISTS ARG_OUTPUT)
    file(RELATIVE_PATH name ${CMAKE_BINARY_DIR} ${output})
    list(APPEND originals ${FWS_DATA_TREE}/${name})
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy ${FWS_DATA_TREE}/${name} ${output})
  endforeach()
  list(GET ARG_OUTPUT 0 first)
  file(RELATIVE_PATH first_name ${CMAKE_BINARY_DIR} ${first})
  add_custom_command(OUTPUT ${ARG_OUTPUT} ${copies}
    DEPENDS ${originals}
    COMMENT "Copying ${first_name} and what is made with it from ${FWS_DATA_TREE}"
    VERBATIM)
endfunction()

# Unity builds: a library's sources compile in batches of sixteen, one translation unit each,
# so the large headers (D3D12, Vulkan, the standard library) are parsed once per batch
# instead of once per file; the libraries then take about half the compile time (batches of
# sixteen instead of eight take a quarter less CPU time again, which counts on two cores, and
# the large libraries still split into several units for eight). Names local
# to a file (anonymous namespace, static) must therefore differ across the sources of its
# library. scripts/test.sh builds every tree so; NO_UNITY keeps a library file by file, and
# SKIP_UNITY_BUILD_INCLUSION a source whose headers cannot share a unit with the others.
option(FWS_UNITY_BUILD "Compile each library's sources in batches (one translation unit per batch)" OFF)

function(fws_library target)
  cmake_parse_arguments(ARG "NO_UNITY" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  if(FWS_UNITY_BUILD AND NOT ARG_NO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  endif()
  target_include_directories(${target} PUBLIC ${FWS_INCLUDE_ROOTS})
  if(ARG_PUBLIC_DEPS)
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS})
  endif()
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# The ctest tests of a GoogleTest program (see cmake/TestShards.cmake): ctest lists its cases
# when it starts (when the program is newer than the last listing) and runs them a suite, or
# a part of a long suite, per process. Every test gets the one label and the TIMEOUT; COST is
# the seconds one case takes about, for ordering and for cutting suites into parts. DISPLAY:
# windows take the keyboard focus as they open, so such tests never run beside each other nor
# beside the tests that type into windows; they also carry the label "display" (ctest -LE
# display leaves them out), and are reported skipped without an X display when the program
# links fws_test_needs_display (fws_test does).
# A part runs about FWS_TEST_SHARD_SECONDS of cases, a case taking FWS_TEST_CASE_SECONDS unless
# its program gives a COST: long enough that start-up costs little, short enough that a long
# suite's parts keep several cores busy.
set(FWS_TEST_SHARD_SECONDS 10)
set(FWS_TEST_CASE_SECONDS 1)
function(fws_add_test_shards target)
  cmake_parse_arguments(ARG "DISPLAY" "LABEL;TIMEOUT;COST" "" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set(case_seconds ${FWS_TEST_CASE_SECONDS})
  if(ARG_COST)
    set(case_seconds ${ARG_COST})
  endif()
  # A part keeps well within the timeout, which is meant for a hang, not for a slow machine.
  set(shard_seconds ${FWS_TEST_SHARD_SECONDS})
  math(EXPR timeout_share "${ARG_TIMEOUT} / 4")
  if(timeout_share LESS shard_seconds)
    set(shard_seconds ${timeout_share})
  endif()
  # Nobody is there to answer a fatal error's message box: the run ends at once instead.
  set(properties LABELS ${ARG_LABEL} ENVIRONMENT FWS_UNATTENDED=1)
  set(needs_display)
  if(ARG_DISPLAY)
    list(APPEND properties RESOURCE_LOCK fws_keyboard_focus)
    set(needs_display NEEDS_DISPLAY)
  endif()
  list(JOIN properties " " properties)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(script "${CMAKE_SOURCE_DIR}/cmake/TestShards.cmake")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT
"set(fws_program [==[$<TARGET_FILE:${target}>]==])
set(fws_tests_file [==[${base}_tests.cmake]==])
if(NOT EXISTS \"\${fws_program}\")
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
  return()
endif()
if(NOT EXISTS \"\${fws_tests_file}\" OR
   NOT \"\${fws_tests_file}\" IS_NEWER_THAN \"\${fws_program}\" OR
   NOT \"\${fws_tests_file}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR
   NOT \"\${fws_tests_file}\" IS_NEWER_THAN [==[${script}]==])
  include([==[${script}]==])
  fws_write_test_shards(PROGRAM \"\${fws_program}\" NAME ${target} TESTS_FILE \"\${fws_tests_file}\"
    WORKING_DIRECTORY [==[${CMAKE_BINARY_DIR}]==] TMPDIR [==[${FWS_TEST_TMPDIR}]==] TIMEOUT ${ARG_TIMEOUT}
    CASE_SECONDS ${case_seconds} SHARD_SECONDS ${shard_seconds} ${needs_display} PROPERTIES ${properties})
endif()
if(EXISTS \"\${fws_tests_file}\")
  include(\"\${fws_tests_file}\")
else()
  include(\"\${fws_tests_file}.failed\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

# Temporary files of the tests: every test runs with TMPDIR and TEST_TMPDIR (which gtest's
# TempDir() reads first) naming its tree's Testing/tmp, so that no test, not even one killed
# half-way, leaves files in the system's temporary directory. A test removes what it makes
# there (Core/Tests/TestDirectory.h), and scripts/test.sh fails when anything is left. ctest
# makes the directory as it starts (it may have been removed since the tree was configured).
# fws_add_test_shards sets the variables for a test program's tests; fws_test_tmpdir(<test>...)
# for tests made with add_test.
set(FWS_TEST_TMPDIR ${CMAKE_BINARY_DIR}/Testing/tmp)
file(WRITE ${CMAKE_BINARY_DIR}/CMakeFiles/fws_test_tmpdir.cmake "file(MAKE_DIRECTORY [==[${FWS_TEST_TMPDIR}]==])\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/CMakeFiles/fws_test_tmpdir.cmake)
function(fws_test_tmpdir)
  set_tests_properties(${ARGN} PROPERTIES
    ENVIRONMENT_MODIFICATION "TMPDIR=set:${FWS_TEST_TMPDIR};TEST_TMPDIR=set:${FWS_TEST_TMPDIR}")
endfunction()

# A test program that needs an X display skips its cases, saying so, when there is none.
function(fws_link_needs_display target)
  if(NOT TARGET fws_test_needs_display)
    pkg_check_modules(FWS_NEEDS_DISPLAY_X11 REQUIRED IMPORTED_TARGET x11)
    add_library(fws_test_needs_display OBJECT EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/cmake/TestNeedsDisplay.cpp)
    target_link_libraries(fws_test_needs_display PUBLIC GTest::gtest PkgConfig::FWS_NEEDS_DISPLAY_X11 PlatformSystem)
  endif()
  target_link_libraries(${target} PRIVATE fws_test_needs_display)
endfunction()

# Locales with a decimal comma for the tests that run under one: de_DE.UTF-8 and fr_FR.UTF-8,
# made into the tree from glibc's locale sources (cmake/MakeTestLocales.sh), found through
# LOCPATH=${FWS_TEST_LOCALES_DIR}.
set(FWS_TEST_LOCALES_DIR ${CMAKE_BINARY_DIR}/TestLocales)
function(fws_add_test_locales)
  if(TARGET fws_test_locales)
    return()
  endif()
  set(made ${FWS_TEST_LOCALES_DIR}/de_DE.UTF-8/LC_NUMERIC ${FWS_TEST_LOCALES_DIR}/fr_FR.UTF-8/LC_NUMERIC)
  add_custom_command(OUTPUT ${made}
    COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/MakeTestLocales.sh ${FWS_TEST_LOCALES_DIR} de_DE fr_FR
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/MakeTestLocales.sh
    COMMENT "Making the tests' decimal-comma locales in ${FWS_TEST_LOCALES_DIR}")
  add_custom_target(fws_test_locales ALL DEPENDS ${made})
endfunction()

# The test program runs every test under de_DE.UTF-8, set as the setup dialog's toolkit sets the
# desktop's locale (Engine/Source/Core/Tests/DecimalCommaLocale.cpp): the engine's text parsers'
# and writers' tests, whose numbers must not follow it.
function(fws_test_decimal_comma target)
  if(NOT TARGET ${target})
    return()
  endif()
  if(NOT TARGET fws_test_decimal_comma)
    fws_add_test_locales()
    add_library(fws_test_decimal_comma OBJECT EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/Engine/Source/Core/Tests/DecimalCommaLocale.cpp)
    target_link_libraries(fws_test_decimal_comma PUBLIC GTest::gtest)
    target_compile_definitions(fws_test_decimal_comma PRIVATE FWS_TEST_LOCALES_DIR="${FWS_TEST_LOCALES_DIR}")
    add_dependencies(fws_test_decimal_comma fws_test_locales)
  endif()
  target_link_libraries(${target} PRIVATE fws_test_decimal_comma)
endfunction()

# Tests run through ctest with the given label. DISPLAY marks tests that need an X server
# (scripts/test.sh provides one). SANITIZE lists the sanitizer trees the test also runs in;
# in a sanitizer tree only such tests are built. COST (about the seconds one of its tests takes)
# marks a program whose tests run long: see FWS_LONG_TEST_COST. THREAD_COST is the seconds one
# of its cases takes under ThreadSanitizer, where that is far longer.
function(fws_test target)
  cmake_parse_arguments(ARG "DISPLAY" "TIMEOUT;COST;THREAD_COST" "SOURCES;DEPS;LABELS;SANITIZE" ${ARGN})
  if(NOT BUILD_TESTING OR (FWS_FUZZ AND NOT FWS_SANITIZE) OR (FWS_SANITIZE AND NOT FWS_SANITIZE IN_LIST ARG_SANITIZE))
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${FWS_INCLUDE_ROOTS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:${FWS_TEST_COMPILE_OPTIONS}>)
  if(FWS_TEST_PCH)
    target_precompile_headers(${target} REUSE_FROM fws_test_pch)
    target_compile_definitions(${target} PRIVATE ${FWS_TEST_PCH_DEFINITIONS})
  endif()
  if(FWS_UNITY_BUILD)
    # A test fixture in an anonymous namespace is fine in a source file, but GCC warns about
    # it once the file is included into a batch.
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  list(LENGTH ARG_LABELS label_count)
  if(NOT label_count EQUAL 1)
    message(FATAL_ERROR "fws_test(${target}): give exactly one label")
  endif()
  set(display)
  if(ARG_DISPLAY)
    set(display DISPLAY)
    fws_link_needs_display(${target})
  endif()
  # Under ThreadSanitizer most cases take about as long as elsewhere once their process has
  # started (starting one costs seconds there, so cases share processes as elsewhere); a program
  # whose cases take tens of seconds there says so with THREAD_COST, so that they run side by
  # side rather than one after another in a process that would outlast the rest of the tests.
  set(cost "${ARG_COST}")
  if(FWS_SANITIZE STREQUAL "thread" AND ARG_THREAD_COST)
    set(cost "${ARG_THREAD_COST}")
  endif()
  fws_add_test_shards(${target} LABEL ${ARG_LABELS} TIMEOUT "${ARG_TIMEOUT}" COST "${cost}" ${display})
  if(FWS_SANITIZE)
    set_property(GLOBAL APPEND PROPERTY FWS_SANITIZED_TESTS ${target})
  endif()
endfunction()

# One precompiled header for every test program: GoogleTest and the standard library headers
# the tests use most are parsed once per tree instead of once per test source. The programs
# reuse the header compiled for fws_test_pch, a program without tests compiled with the same
# options; a test source therefore sees these headers included first. The compiler takes the
# header only where the macros it saw are defined alike: SDL's flags define _REENTRANT (which
# glibc no longer reads) for some programs, so every program and the header get it.
# The clang trees (scripts/build.sh makes every new tree with clang) use it: a test source
# there compiles in about two thirds of the time or less. The Direct3D headers are in it too:
# most test sources include them through the engine's headers. GCC loads its much larger header about
# as slowly as it parses the headers, so a GCC tree (build-tsan/) goes without.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(fws_test_pch_default ON)
else()
  set(fws_test_pch_default OFF)
endif()
option(FWS_TEST_PCH "Compile the test programs with one shared precompiled header" ${fws_test_pch_default})
set(FWS_TEST_PCH_DEFINITIONS _REENTRANT)
function(fws_add_test_pch)
  if(NOT FWS_TEST_PCH OR TARGET fws_test_pch OR NOT (BUILD_TESTING OR FWS_FUZZ OR FWS_SEED_CORPORA))
    return()
  endif()
  add_executable(fws_test_pch EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/cmake/TestPch.cpp)
  # Linked as the programs that reuse its header are: among the test programs, not the user's.
  set_target_properties(fws_test_pch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(fws_test_pch PRIVATE ${FWS_INCLUDE_ROOTS})
  pkg_check_modules(FWS_TEST_PCH_DIRECTX REQUIRED IMPORTED_TARGET DirectX-Headers)
  target_link_libraries(fws_test_pch PRIVATE GTest::gtest GTest::gtest_main PkgConfig::FWS_TEST_PCH_DIRECTX)
  target_compile_options(fws_test_pch PRIVATE $<$<NOT:$<CONFIG:Debug>>:${FWS_TEST_COMPILE_OPTIONS}>)
  target_compile_definitions(fws_test_pch PRIVATE ${FWS_TEST_PCH_DEFINITIONS})
  target_precompile_headers(fws_test_pch PRIVATE
    <gtest/gtest.h> <algorithm> <array> <atomic> <chrono> <cmath> <cstdio> <cstdlib> <cstring>
    <deque> <filesystem> <fstream> <functional> <limits> <map> <memory> <mutex> <set> <string>
    <thread> <vector> <unistd.h> <wsl/winadapter.h> <directx/d3d12.h> <directx/d3dx12.h>)
endfunction()

# ctest starts the tests of highest COST first. It learns each test's time from a run
# (Testing/Temporary/CTestCostData.txt), but a fresh tree (CI) has none: the tests known to take
# minutes (whole runs of the demo, the reference frames, the benchmark programs) carry a COST, so
# they start at once and run beside the many short ones instead of last, alone, on a machine
# with few cores.
set(FWS_LONG_TEST_COST 100)

function(fws_bench name)
  cmake_parse_arguments(ARG "DISPLAY" "" "SOURCES;DEPS;EXIT_ARGS" ${ARGN})
  if(NOT BUILD_TESTING OR FWS_SANITIZE OR FWS_FUZZ OR NOT benchmark_FOUND)
    return()
  endif()
  # Google Benchmark 1.8 and later want --benchmark_min_time with its unit ("0.5s"; a bare
  # number still counts as seconds, with a warning), which 1.7 refuses: each program gets the
  # suffix its library takes as FWS_BENCHMARK_SECONDS.
  set(min_time_unit "")
  if(benchmark_VERSION VERSION_GREATER_EQUAL 1.8)
    set(min_time_unit s)
  endif()
  add_executable(${name}_bench ${ARG_SOURCES})
  # DemoCommandLines runs every one with --help and an unknown option.
  set_property(GLOBAL APPEND PROPERTY FWS_BENCH_PROGRAMS ${name}_bench)
  target_include_directories(${name}_bench PRIVATE ${FWS_INCLUDE_ROOTS})
  target_link_libraries(${name}_bench PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_compile_definitions(${name}_bench PRIVATE FWS_BENCHMARK_SECONDS="${min_time_unit}")
  # Every benchmark program must end by itself: one short run of each, failing on a hang or
  # an error status. The figures of this run mean nothing.
  # EXIT_ARGS shorten what a program does beyond Google Benchmark's own loops; DISPLAY marks
  # one that opens a window.
  add_test(NAME ${name}_bench_exits COMMAND ${name}_bench --benchmark_min_time=0.01${min_time_unit} ${ARG_EXIT_ARGS})
  # FWS_BENCH_SMOKE: one repetition of one iteration of each benchmark (Core/Tests/BenchmarkRatios.h).
  set_tests_properties(${name}_bench_exits PROPERTIES LABELS bench TIMEOUT 600 WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COST ${FWS_LONG_TEST_COST} ENVIRONMENT "FWS_BENCH_SMOKE=1;FWS_UNATTENDED=1")
  fws_test_tmpdir(${name}_bench_exits)
  if(ARG_DISPLAY)
    # Without a display the program ends saying so (the window's cause line): skipped.
    set_tests_properties(${name}_bench_exits PROPERTIES RESOURCE_LOCK fws_keyboard_focus LABELS "bench;display"
      SKIP_REGULAR_EXPRESSION "The window cannot open: (no display \\(|the X display)")
  endif()
endfunction()

# A libFuzzer target for a reader of outside data, built only in a tree configured with
# -DFWS_FUZZ=ON (scripts/fuzz.sh makes build-fuzz/ and runs them). SEEDS are the sources of a
# program that writes the seed corpus with the project's own writers into the directory it
# is given (followed by SEED_ARGS); it runs at build time into build-fuzz/fuzz/seeds/<name>.
# FWS_SEED_CORPORA: a tree that does not fuzz writes the seed corpora too, and a fuzz tree with
# FWS_DATA_TREE_SEEDS copies them from its FWS_DATA_TREE instead of building the writers and
# running them under the sanitizers (scripts/test.sh does so): the writers make the same files
# either way.
option(FWS_SEED_CORPORA "Write the fuzz targets' seed corpora in a tree that does not fuzz" OFF)
option(FWS_DATA_TREE_SEEDS "Copy the seed corpora from FWS_DATA_TREE, which writes them (FWS_SEED_CORPORA)" OFF)
set(fws_copied_seeds OFF)
if(FWS_FUZZ AND FWS_DATA_TREE AND FWS_DATA_TREE_SEEDS)
  set(fws_copied_seeds ON)
endif()
if(FWS_SEED_CORPORA AND NOT FWS_FUZZ)
  add_custom_target(fws_seed_corpora ALL)
endif()

function(fws_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;SEEDS;SEED_DEPS;SEED_ARGS" ${ARGN})
  if(FWS_FUZZ)
    add_executable(${name}_fuzz ${ARG_SOURCES})
    target_include_directories(${name}_fuzz PRIVATE ${FWS_INCLUDE_ROOTS})
    target_link_libraries(${name}_fuzz PRIVATE ${ARG_DEPS})
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    # Only the target's own sources skip what stops nearly every mutation (checksums): the
    # libraries, which the tests of an address tree also use, keep their checks.
    target_compile_definitions(${name}_fuzz PRIVATE FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION=1)
    set_target_properties(${name}_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_dependencies(fws_fuzz_targets ${name}_fuzz)
  elseif(NOT FWS_SEED_CORPORA)
    return()
  endif()
  if(NOT ARG_SEEDS)
    return()
  endif()
  set(seed_dir ${CMAKE_BINARY_DIR}/fuzz/seeds/${name})
  if(FWS_FUZZ AND fws_copied_seeds)
    set(original ${FWS_DATA_TREE}/fuzz/seeds/${name})
    add_custom_command(
      OUTPUT ${seed_dir}/.written
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${seed_dir}
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${original} ${seed_dir}
      DEPENDS ${original}/.written
      COMMENT "Copying the seed corpus of ${name} from ${FWS_DATA_TREE}"
      VERBATIM)
  else()
    add_executable(${name}_seeds ${ARG_SEEDS})
    target_include_directories(${name}_seeds PRIVATE ${FWS_INCLUDE_ROOTS})
    target_link_libraries(${name}_seeds PRIVATE ${ARG_SEED_DEPS})
    # A seed writer runs once at build time and is not fuzzed: its own source compiles like a
    # test's (lighter, without the fuzzing coverage, with the shared precompiled header); the
    # writers it calls keep the tree's flags.
    target_compile_options(${name}_seeds PRIVATE $<$<NOT:$<CONFIG:Debug>>:${FWS_TEST_COMPILE_OPTIONS}>)
    if(FWS_TEST_PCH)
      target_precompile_headers(${name}_seeds REUSE_FROM fws_test_pch)
      target_compile_definitions(${name}_seeds PRIVATE ${FWS_TEST_PCH_DEFINITIONS})
    endif()
    set_target_properties(${name}_seeds PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz/seeders)
    add_custom_command(
      OUTPUT ${seed_dir}/.written
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${seed_dir}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${seed_dir}
      COMMAND ${name}_seeds ${seed_dir} ${ARG_SEED_ARGS}
      COMMAND ${CMAKE_COMMAND} -E touch ${seed_dir}/.written
      DEPENDS ${name}_seeds
      COMMENT "Writing the seed corpus of ${name}"
      VERBATIM)
  endif()
  add_custom_target(${name}_seed_corpus DEPENDS ${seed_dir}/.written)
  if(FWS_FUZZ)
    add_dependencies(fws_fuzz_targets ${name}_seed_corpus)
  else()
    add_dependencies(fws_seed_corpora ${name}_seed_corpus)
  endif()
endfunction()

# Several people work on one module at once: a module's sources are globbed, and each test
# suite describes itself in its own Tests/<Suite>.cmake, which fws_include_tests() picks up.
macro(fws_module_sources out_var)
  file(GLOB ${out_var} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
endmacro()

# With -DBUILD_TESTING=OFF nothing of Tests/ is configured (no test program, benchmark or
# test helper), unless the tree fuzzes or writes the seed corpora, whose targets live there too;
# fws_test and fws_bench then still make nothing.
macro(fws_include_tests)
  if(BUILD_TESTING OR FWS_FUZZ OR FWS_SEED_CORPORA)
    file(GLOB fws_test_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Tests/*.cmake)
    list(SORT fws_test_files)
    foreach(fws_test_file IN LISTS fws_test_files)
      include(${fws_test_file})
    endforeach()
  endif()
endmacro()
