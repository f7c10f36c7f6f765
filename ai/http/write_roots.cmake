# Writes the C++ source that carries the trust roots (PEM bytes) and the program version.
# Run with -DBUNDLE=... -DOUT=... -DVERSION=...
file(READ ${BUNDLE} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT}.tmp
"// Generated at build time from ${BUNDLE}; do not edit.
#include <string_view>

namespace quarnel::ai::http {

namespace {
const unsigned char ROOTS[] = {
${bytes}
};
} // namespace

std::string_view embedded_trust_roots_pem()
{
    return {reinterpret_cast<const char*>(ROOTS), sizeof(ROOTS)};
}

std::string_view program_version_text()
{
    return \"${VERSION}\";
}

} // namespace quarnel::ai::http
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
