# quarnel_library(NAME DEPENDS ... SYSTEM ...): one static library per folder, made of
# every .cpp below it (so modules are added without touching a shared list), with
# includes rooted at the repository.
function(quarnel_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;SYSTEM;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  add_library(quarnel_${name} STATIC ${sources})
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
endfunction()

# quarnel_tests(FOLDER DEPENDS ...): one GoogleTest binary per folder, made of every
# .cpp in tests/FOLDER, each test registered with ctest.
function(quarnel_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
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
  # The program under test is built first and named to each test.
  add_dependencies(${target} quarnel)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QUARNEL_BIN=$<TARGET_FILE:quarnel>")
endfunction()
