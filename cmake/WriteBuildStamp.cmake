# Script mode: writes the build stamp source, keeping the old file (and its
# build time) while the commit is the same.
find_package(Git QUIET)
set(full "")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse HEAD
                  OUTPUT_VARIABLE full OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    set(full "")
  endif()
endif()
if(full STREQUAL "")
  set(short "0000000")
else()
  string(SUBSTRING "${full}" 0 7 short)
endif()

# The last field changes with the form of the generated file, so an old one is written anew.
set(key "${VERSION}|${full}|${CHANNEL}|${TARGET}|line-texts")
if(EXISTS ${OUT})
  file(STRINGS ${OUT} old_key REGEX "^// key: " LIMIT_COUNT 1)
  if(old_key STREQUAL "// key: ${key}")
    return()
  endif()
endif()

string(TIMESTAMP now "%s" UTC)
set(json "{\"v\":\"${VERSION}\",\"c\":\"${short}\",\"h\":\"${full}\",\"d\":${now},\"ch\":\"${CHANNEL}\",\"t\":\"${TARGET}\",\"f\":1,\"abi\":1}")
string(REPLACE "\"" "\\\"" json_c "${json}")
file(WRITE ${OUT}.new
"// key: ${key}
// Generated at build time; do not edit.
#include \"agent/update/build_stamp.h\"

namespace quarnel::agent {

namespace {
// The marker, then the stamp JSON, as one array so the bytes stand together in the image.
const char STAMP_IMAGE[] = \"\\0QUARNEL-STAMP\\0${json_c}\";
}

const BuildStamp& own_build_stamp()
{
    static const BuildStamp stamp{\"${VERSION}\", \"${short}\", \"${full}\", \"${CHANNEL}\", \"${TARGET}\",
                                  ${now}ULL, 1, 1, std::nullopt};
    return stamp;
}

StampLineTexts own_stamp_line_texts() { return {\"${VERSION}\", \"${short}\", ${now}ULL}; }

const char* own_stamp_image() { return STAMP_IMAGE; }
unsigned long own_stamp_image_size() { return sizeof(STAMP_IMAGE) - 1; }

} // namespace quarnel::agent
")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
