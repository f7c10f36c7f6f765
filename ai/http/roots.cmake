# Build-time data of the HTTP layer, included by ai/CMakeLists.txt: the trust roots taken from
# Debian's ca-certificates bundle (the program never reads the system store at run time) and the
# program version for the user-agent header.
set(QUARNEL_ROOTS_BUNDLE /etc/ssl/certs/ca-certificates.crt)
if(NOT EXISTS ${QUARNEL_ROOTS_BUNDLE})
  message(FATAL_ERROR "${QUARNEL_ROOTS_BUNDLE} is missing: install the ca-certificates package")
endif()
set(QUARNEL_ROOTS_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/http_build_data.cpp)
add_custom_command(
  OUTPUT ${QUARNEL_ROOTS_CPP}
  COMMAND ${CMAKE_COMMAND}
    -DBUNDLE=${QUARNEL_ROOTS_BUNDLE}
    -DOUT=${QUARNEL_ROOTS_CPP}
    -DVERSION=${PROJECT_VERSION}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/http/write_roots.cmake
  DEPENDS ${QUARNEL_ROOTS_BUNDLE} ${CMAKE_CURRENT_SOURCE_DIR}/http/write_roots.cmake
  COMMENT "Embedding the TLS trust roots"
  VERBATIM)
target_sources(quarnel_ai PRIVATE ${QUARNEL_ROOTS_CPP})
