# The compiled translation tables, generated from the rows under state/lang/rows and
# state/lang/phrases by a small host tool. Included by state/CMakeLists.txt.
set(QUARNEL_LANG_DIR ${PROJECT_SOURCE_DIR}/state/lang)

add_executable(quarnel_lang_gen
  ${QUARNEL_LANG_DIR}/gen/main.cpp
  ${QUARNEL_LANG_DIR}/gen/rows.cpp
  ${QUARNEL_LANG_DIR}/key.cpp
  ${PROJECT_SOURCE_DIR}/state/hash/fnv.cpp
  ${PROJECT_SOURCE_DIR}/text/utf8.cpp
  ${PROJECT_SOURCE_DIR}/platform/cpu_features.cpp)
target_include_directories(quarnel_lang_gen PRIVATE ${PROJECT_SOURCE_DIR})

# New row files from any module are picked up when the build runs again.
file(GLOB QUARNEL_LANG_ROWS CONFIGURE_DEPENDS ${QUARNEL_LANG_DIR}/rows/*.tsv)
file(GLOB QUARNEL_LANG_PHRASES CONFIGURE_DEPENDS ${QUARNEL_LANG_DIR}/phrases/*.tsv)
set(QUARNEL_LANG_MAIN_ROWS "")
set(QUARNEL_LANG_MORE_ROWS "")
foreach(rows IN LISTS QUARNEL_LANG_ROWS)
  get_filename_component(rows_name ${rows} NAME)
  if(rows_name MATCHES "^more-")
    list(APPEND QUARNEL_LANG_MORE_ROWS ${rows})
  else()
    list(APPEND QUARNEL_LANG_MAIN_ROWS ${rows})
  endif()
endforeach()

set(QUARNEL_LANG_OUT ${CMAKE_CURRENT_BINARY_DIR}/generated/lang_tables.cpp)
add_custom_command(
  OUTPUT ${QUARNEL_LANG_OUT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND quarnel_lang_gen ${QUARNEL_LANG_OUT}
    --main ${QUARNEL_LANG_MAIN_ROWS}
    --more ${QUARNEL_LANG_MORE_ROWS}
    --few ${QUARNEL_LANG_DIR}/few.tsv
    --phrases ${QUARNEL_LANG_PHRASES}
  DEPENDS quarnel_lang_gen ${QUARNEL_LANG_ROWS} ${QUARNEL_LANG_PHRASES} ${QUARNEL_LANG_DIR}/few.tsv
  COMMENT "Generating the translation tables"
  VERBATIM)
target_sources(quarnel_state PRIVATE ${QUARNEL_LANG_OUT})
