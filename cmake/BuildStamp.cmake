# The build stamp is written from git at build time into the binary directory.
# The file is only rewritten when its content changes (a new commit), so a
# rebuild with nothing changed relinks nothing.
set(QUARNEL_STAMP_CPP ${PROJECT_BINARY_DIR}/generated/build_stamp_data.cpp)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                OUTPUT_VARIABLE QUARNEL_TARGET OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "-linux-gnu" "-pc-linux-gnu" QUARNEL_TARGET "${QUARNEL_TARGET}")
add_custom_target(quarnel_stamp_gen
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DOUT=${QUARNEL_STAMP_CPP}
    -DVERSION=${PROJECT_VERSION}
    -DTARGET=${QUARNEL_TARGET}
    -DCHANNEL=dev
    -P ${PROJECT_SOURCE_DIR}/cmake/WriteBuildStamp.cmake
  BYPRODUCTS ${QUARNEL_STAMP_CPP}
  COMMENT "" VERBATIM)
add_library(quarnel_stamp STATIC ${QUARNEL_STAMP_CPP})
add_dependencies(quarnel_stamp quarnel_stamp_gen)
target_include_directories(quarnel_stamp PUBLIC ${PROJECT_SOURCE_DIR})
