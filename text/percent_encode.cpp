/*
 * Encodes and decodes URL parts byte by byte, so a character outside ASCII becomes one escape for
 * each of its UTF-8 bytes: "é" is "%C3%A9".
 */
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

std::string url_percent_decode_lenient(std::string_view text, bool plus_is_space)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both hex digits must lie inside the text, so a trailing "%4" is copied as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_digit_value(text[i + 1]);
            const int low = hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                // Moves past the digits, so decoded output is not decoded again: "%2541" gives
                // "%41".
                i += 2;
                continue;
            }
        }
        // A decoded "%2B" has already left through the continue above, so it stays "+" even when a
        // plain "+" becomes a space.
        out.push_back(plus_is_space && text[i] == '+' ? ' ' : text[i]);
    }
    return out;
}

} // namespace quarnel::text
