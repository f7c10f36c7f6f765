# quarnel_library(NAME SOURCES ... DEPENDS ...): one static library per folder,
# includes rooted at the repository.
function(quarnel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;SYSTEM" ${ARGN})
  add_library(quarnel_${name} STATIC ${ARG_SOURCES})
  target_include_directories(quarnel_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  foreach(dep IN LISTS ARG_DEPENDS)
    target_link_libraries(quarnel_${name} PUBLIC quarnel_${dep})
  endforeach()
  if(ARG_SYSTEM)
    target_link_libraries(quarnel_${name} PUBLIC ${ARG_SYSTEM})
  endif()
endfunction()

# quarnel_tests(FOLDER SOURCES ... DEPENDS ...): one GoogleTest binary per folder,
# each test registered with ctest and run from a scratch working directory.
function(quarnel_tests folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  set(target test_${folder})
  add_executable(${target} ${ARG_SOURCES})
  foreach(dep IN LISTS ARG_DEPENDS)
    target_link_libraries(${target} PRIVATE quarnel_${dep})
  endforeach()
  target_link_libraries(${target} PRIVATE quarnel_test_support GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    QUARNEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUARNEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QUARNEL_BIN=$<TARGET_FILE:quarnel>")
endfunction()
