#include "json/utf8.h"

#include "json/scan.h"

namespace quarnel::json {

size_t utf8_encode(char* out, char32_t cp)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

void utf8_append(std::string& out, char32_t code_point)
{
    char encoded[4];
    out.append(encoded, utf8_encode(encoded, code_point));
}

Utf8Step utf8_step(std::string_view bytes, size_t offset)
{
    auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = at(offset);
    if (lead < 0x80)
        return {1, true};
    // The allowed range of the second byte narrows for some leads (no overlongs,
    // no surrogates, nothing past U+10FFFF); later bytes are 80-BF.
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return {1, false};
    }
    for (size_t k = 1; k < length; ++k) {
        if (offset + k >= bytes.size())
            return {k, false};
        unsigned char c = at(offset + k);
        if (c < low || c > high)
            return {k, false};
        low = 0x80;
        high = 0xBF;
    }
    return {length, true};
}

size_t utf8_valid_prefix(std::string_view bytes)
{
    size_t i = 0, n = bytes.size();
    while (i < n) {
        if (i + 8 <= n && (scan::load8(bytes.data() + i) & scan::HIGHS) == 0) {
            i += 8;
            continue;
        }
        Utf8Step step = utf8_step(bytes, i);
        if (!step.valid)
            return i;
        i += step.length;
    }
    return n;
}

void utf8_append_lossy(std::string& out, std::string_view bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        size_t valid = utf8_valid_prefix(bytes.substr(i));
        out.append(bytes.data() + i, valid);
        i += valid;
        if (i == bytes.size())
            break;
        i += utf8_step(bytes, i).length;
        out.append("\xEF\xBF\xBD");
    }
}

} // namespace quarnel::json
