#include "text/base64.h"

#include <cstdint>

namespace quarnel::text {

void base64_encode(std::string& out, std::string_view bytes)
{
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const size_t start = out.size();
    out.resize(start + base64_encoded_size(bytes.size()));
    char* dst = out.data() + start;
    auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        *dst++ = ALPHABET[group >> 18];
        *dst++ = ALPHABET[(group >> 12) & 63];
        *dst++ = ALPHABET[(group >> 6) & 63];
        *dst++ = ALPHABET[group & 63];
    }
    size_t left = bytes.size() - i;
    if (left == 0)
        return;
    uint32_t group = byte(i) << 16 | (left == 2 ? byte(i + 1) << 8 : 0);
    *dst++ = ALPHABET[group >> 18];
    *dst++ = ALPHABET[(group >> 12) & 63];
    *dst++ = left == 2 ? ALPHABET[(group >> 6) & 63] : '=';
    *dst++ = '=';
}

} // namespace quarnel::text
