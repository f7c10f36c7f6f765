#include "text/percent_encode.h"

#include "text/hex.h"

namespace quarnel::text {

std::string url_percent_encode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            hex_push_byte(out, c, HexCase::upper);
        }
    }
    return out;
}

} // namespace quarnel::text
