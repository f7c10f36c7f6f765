# Build speed (options in the top-level CMakeLists.txt):
# - QUARNEL_PCH: every library takes its precompiled standard headers from quarnel_pch, every
#   test target (and the test support) from quarnel_test_pch, which adds GoogleTest, every
#   benchmark from quarnel_bench_pch, which adds Google Benchmark and is made with the benchmarks'
#   own options. One precompiled header per kind instead of one per target: each costs a compile
#   of its own. In the CI build the libraries from app up take quarnel_upper_pch and their tests
#   quarnel_upper_test_pch, which add the project headers most of their batches include
#   (cmake/speed/upper.h, upper_test.h). The header also declares the members of the standard types most files use
#   (std::string, vectors of strings and numbers, string maps and sets, optional strings...)
#   compiled elsewhere: quarnel_platform compiles them once (cmake/speed/std_instances.cpp).
# - QUARNEL_UNITY: sources are compiled in batches of QUARNEL_UNITY_BATCH (32) files, so the inline
#   and template code that files share is compiled once per batch instead of once per file. A test
#   binary's batches, and a library's of its own size, are made even rather than full
#   (quarnel_unity_even()).
#   A file whose names clash with another file's is compiled alone: list it in
#   cmake/speed/unity_excluded.cmake or pass it as NO_UNITY to quarnel_library()/quarnel_tests().

include(${CMAKE_CURRENT_LIST_DIR}/speed/unity_excluded.cmake)

# Each holder compiles with what its users get from quarnel_platform (-pthread) and GTest
# (GTEST_HAS_PTHREAD): GCC only takes a precompiled header built with the same options, and
# warns (-Winvalid-pch) when it does not. The options are copied rather than linked: a link would
# make quarnel_platform, which uses the header, depend on itself. Definitions the header never
# uses (QUARNEL_SOURCE_DIR, ...) do not matter to GCC. Made on first use, once those targets exist.
function(quarnel_pch_holder holder)
  add_library(${holder} OBJECT ${PROJECT_SOURCE_DIR}/cmake/speed/anchor.cpp)
  set(from quarnel_platform)
  set(header std.h)
  if(holder STREQUAL "quarnel_test_pch")
    target_link_libraries(${holder} PRIVATE GTest::gtest)
    set(header test.h)
  elseif(holder STREQUAL "quarnel_upper_pch")
    set(header upper.h)
  elseif(holder STREQUAL "quarnel_upper_test_pch")
    target_link_libraries(${holder} PRIVATE GTest::gtest)
    set(header upper_test.h)
  elseif(holder STREQUAL "quarnel_bench_pch")
    target_link_libraries(${holder} PRIVATE benchmark::benchmark)
    set(header bench.h)
  endif()
  foreach(kind COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES)
    set_property(TARGET ${holder} APPEND PROPERTY ${kind} $<TARGET_PROPERTY:${from},INTERFACE_${kind}>)
  endforeach()
  target_precompile_headers(${holder} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/speed/${header})
endfunction()

# quarnel_speed_up(TARGET PCH_FROM [NO_UNITY regex...]): the precompiled header and the batches.
function(quarnel_speed_up target pch_from)
  # Only where the build type is the optimised one: a source with options of its own is left out
  # of the unity batches, which would cost the CI build its batching of these files.
  if((QUARNEL_HOT_SOURCES OR QUARNEL_COLD_SOURCES) AND CMAKE_BUILD_TYPE STREQUAL "Release")
    get_target_property(hot_candidates ${target} SOURCES)
    foreach(source IN LISTS hot_candidates)
      cmake_path(ABSOLUTE_PATH source NORMALIZE OUTPUT_VARIABLE absolute)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${absolute})
      # The -O1 list first: it names single files inside folders that are otherwise hot.
      set(cold OFF)
      foreach(pattern IN LISTS QUARNEL_COLD_SOURCES)
        if(relative MATCHES "${pattern}")
          set(cold ON)
          break()
        endif()
      endforeach()
      if(cold)
        set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS ${QUARNEL_COLD_OPTIONS})
      elseif(QUARNEL_HOT_SOURCES AND relative MATCHES "${QUARNEL_HOT_SOURCES}")
        set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS -O3)
      endif()
    endforeach()
  endif()
  if(QUARNEL_PCH)
    if(NOT TARGET ${pch_from})
      quarnel_pch_holder(${pch_from})
    endif()
    target_precompile_headers(${target} REUSE_FROM ${pch_from})
    # The lowest library holds the standard members the header declares compiled once; every user links it.
    if(target STREQUAL "quarnel_platform")
      target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/speed/std_instances.cpp)
    endif()
  endif()
  if(QUARNEL_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUARNEL_UNITY_BATCH})
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source NORMALIZE OUTPUT_VARIABLE absolute)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${absolute})
      set(alone OFF)
      if(relative IN_LIST QUARNEL_UNITY_EXCLUDED)
        set(alone ON)
      endif()
      foreach(pattern IN LISTS ARGN)
        if(relative MATCHES "${pattern}")
          set(alone ON)
        endif()
      endforeach()
      if(alone)
        set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
    # Sources a folder adds after the call (generated tables and data) are compiled alone: they
    # are large, and their generated names were never checked against the other files'.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL quarnel_unity_skip_generated [[${target}]])")
  endif()
endfunction()

function(quarnel_unity_skip_generated target)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    get_source_file_property(generated ${source} GENERATED)
    if(generated)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# quarnel_unity_even(TARGET): a target's batches made even instead of full ones and a short last
# one. Each batch compiles again the headers and templates its files share (the seven files of
# tests/session's short last batch took 30 CPU-s, near half a full batch), so 103 files compile
# cheaper as 35+35+33 than as 32+32+32+7. A batch grows by a quarter at most. BATCH, when given,
# is the target's own batch size instead of QUARNEL_UNITY_BATCH. The heaviest batches (tests/app's
# 83 files, tests/keys' 80) peak at 2.9 GB, within the 3 GB a compile job is given (scripts/test.sh).
function(quarnel_unity_even target)
  if(NOT QUARNEL_UNITY)
    return()
  endif()
  set(batch ${QUARNEL_UNITY_BATCH})
  if(ARGC GREATER 1 AND ARGV1)
    set(batch ${ARGV1})
  endif()
  get_target_property(sources ${target} SOURCES)
  set(count 0)
  foreach(source IN LISTS sources)
    get_source_file_property(alone ${source} SKIP_UNITY_BUILD_INCLUSION)
    if(source MATCHES "\\.cpp$" AND NOT alone)
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  math(EXPR batches "${count} / ${batch}")
  if(batches GREATER 0)
    math(EXPR size "(${count} + ${batches} - 1) / ${batches}")
    math(EXPR largest "${batch} * 5 / 4")
    if(size LESS_EQUAL largest)
      set(batch ${size})
    endif()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${batch})
endfunction()

# quarnel_library(NAME DEPENDS ... SYSTEM ... EXCLUDE ... NO_UNITY ... [UNITY_BATCH n]): one static
# library per folder, made of every .cpp below it (so modules are added without touching a shared
# list), with includes rooted at the repository. NO_UNITY names files (regular expressions on the
# path from the repository root) compiled alone; UNITY_BATCH gives the library even batches of its own
# size.
function(quarnel_library name)
  cmake_parse_arguments(ARG "" "UNITY_BATCH" "DEPENDS;SYSTEM;EXCLUDE;NO_UNITY" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  add_library(quarnel_${name} STATIC ${sources})
  # The CI build gives the app library and those above it the precompiled header that holds
  # project headers up to app's layer; the libraries list every layer below them.
  set(pch quarnel_pch)
  if(CMAKE_BUILD_TYPE STREQUAL "CI" AND (name STREQUAL "app" OR "app" IN_LIST ARG_DEPENDS))
    set(pch quarnel_upper_pch)
    set_property(GLOBAL APPEND PROPERTY QUARNEL_UPPER_LIBRARIES ${name})
  endif()
  target_include_directories(quarnel_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  # Layers that hold no code yet are skipped; the others may be defined later in the
  # configure run (a lower layer's folder can come after its users in the folder list).
  foreach(dep IN LISTS ARG_DEPENDS)
    file(GLOB_RECURSE dep_sources ${PROJECT_SOURCE_DIR}/${dep}/*.cpp)
    if(dep_sources)
      target_link_libraries(quarnel_${name} PUBLIC quarnel_${dep})
    endif()
  endforeach()
  if(ARG_SYSTEM)
    target_link_libraries(quarnel_${name} PUBLIC ${ARG_SYSTEM})
  endif()
  quarnel_speed_up(quarnel_${name} ${pch} ${ARG_NO_UNITY})
  if(QUARNEL_UNITY AND ARG_UNITY_BATCH)
    # Counted once the folder has named the files it compiles alone (after this call) and the
    # generated ones are set apart: those are not in a batch.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL quarnel_unity_even [[quarnel_${name}]] [[${ARG_UNITY_BATCH}]])")
  endif()
endfunction()

# How many ctest entries a test binary is split into: about one per QUARNEL_TEST_SHARD_FILES
# test files, at least 2 and at most QUARNEL_TEST_SHARDS_MAX. A shard runs its share of the
# cases in one process (GoogleTest's GTEST_TOTAL_SHARDS/GTEST_SHARD_INDEX), so the binary's start
# is paid once per shard instead of once per case.
set(QUARNEL_TEST_SHARD_FILES 5 CACHE STRING "Test files per ctest shard")
set(QUARNEL_TEST_SHARDS_MAX 32 CACHE STRING "Most ctest shards of one test binary")
set(QUARNEL_TEST_TIMEOUT 300 CACHE STRING "Seconds one ctest shard may run")
include(${CMAKE_CURRENT_LIST_DIR}/test_costs.cmake)

# quarnel_tests(FOLDER DEPENDS ... [SHARDS n] [UNITY_BATCH n] [NO_UNITY regex...]): one GoogleTest
# binary per folder, made of every .cpp in tests/FOLDER, run by ctest in shards. UNITY_BATCH gives
# the folder batches of its own size (where larger batches were measured to pay).
function(quarnel_tests folder)
  cmake_parse_arguments(ARG "" "SHARDS;UNITY_BATCH" "DEPENDS;NO_UNITY" ${ARGN})
  set(target test_${folder})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${target} ${sources})
  foreach(dep IN LISTS ARG_DEPENDS)
    if(TARGET quarnel_${dep})
      target_link_libraries(${target} PRIVATE quarnel_${dep})
    endif()
  endforeach()
  target_link_libraries(${target} PRIVATE quarnel_test_support GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    QUARNEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUARNEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # The tests of a library from app up take the precompiled header of their layer (CI build only).
  set(pch quarnel_test_pch)
  get_property(upper GLOBAL PROPERTY QUARNEL_UPPER_LIBRARIES)
  foreach(dep IN LISTS ARG_DEPENDS)
    if(dep IN_LIST upper)
      set(pch quarnel_upper_test_pch)
    endif()
  endforeach()
  quarnel_speed_up(${target} ${pch} ${ARG_NO_UNITY})
  quarnel_unity_even(${target} ${ARG_UNITY_BATCH})
  # The program under test is built first and named to each test.
  add_dependencies(${target} quarnel)

  set(shards ${ARG_SHARDS})
  if(NOT shards)
    list(LENGTH sources count)
    math(EXPR shards "(${count} + ${QUARNEL_TEST_SHARD_FILES} - 1) / ${QUARNEL_TEST_SHARD_FILES}")
    if(shards LESS 2)
      set(shards 2)
    elseif(shards GREATER QUARNEL_TEST_SHARDS_MAX)
      set(shards ${QUARNEL_TEST_SHARDS_MAX})
    endif()
  endif()
  set(cost 0)
  if(DEFINED QUARNEL_TEST_COST_${target})
    set(cost ${QUARNEL_TEST_COST_${target}})
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    # GTEST_BRIEF: a passing case prints nothing, a failing one prints its name and output.
    set(name ${target}/${index})
    add_test(NAME ${name} COMMAND ${target})
    set_tests_properties(${name} PROPERTIES
      TIMEOUT ${QUARNEL_TEST_TIMEOUT}
      COST "${cost}"
      ENVIRONMENT "QUARNEL_BIN=$<TARGET_FILE:quarnel>;GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index};GTEST_BRIEF=1")
  endforeach()
endfunction()
