// core/peers/pane_text.cpp: status line trimming and cutting.
#include "core/peers/pane_text.h"

#include "json/utf8.h"

namespace quarnel::core {
namespace {

struct CodePoint {
    char32_t value; // 0xFFFFFFFF for an invalid byte
    size_t length;
};

// Validity and length come from utf8_step; the switch only gathers the payload bits of a sequence
// already found valid.
CodePoint decode_at(std::string_view text, size_t offset) {
    json::Utf8Step step = json::utf8_step(text, offset);
    // The marker lies above every code point and is neither space nor control, so an invalid byte
    // stops the trimming and is copied unchanged.
    if (!step.valid)
        return {0xFFFFFFFF, step.length};
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[offset + i]); };
    char32_t c;
    switch (step.length) {
    case 1:
        c = byte(0);
        break;
    case 2:
        c = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        break;
    case 3:
        c = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        break;
    default:
        c = ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
        break;
    }
    return {c, step.length};
}

// White_Space of Unicode.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

} // namespace

// The limit counts code points after trimming, not bytes: "  ab\tc " with a limit of 4 gives "ab
// c".
std::string pane_status_line(std::string_view text, size_t max_chars) {
    // Trim the front.
    size_t begin = 0;
    while (begin < text.size()) {
        CodePoint cp = decode_at(text, begin);
        if (!is_unicode_space(cp.value))
            break;
        begin += cp.length;
    }
    // Trim the back: remember where the last non-space character ended.
    size_t end = begin;
    // Scans forward, since decoding works from lead bytes. Inner spaces are passed over without
    // moving `end`, and a text of spaces alone leaves end equal to begin, which gives an empty
    // line.
    for (size_t i = begin; i < text.size();) {
        CodePoint cp = decode_at(text, i);
        i += cp.length;
        if (!is_unicode_space(cp.value))
            end = i;
    }
    std::string line;
    size_t chars = 0;
    for (size_t i = begin; i < end && chars < max_chars; ++chars) {
        CodePoint cp = decode_at(text, i);
        // Each inner tab, newline or other control character becomes one blank; runs of them are
        // not merged.
        if (cp.value != 0xFFFFFFFF && is_control(cp.value))
            line.push_back(' ');
        else
            line.append(text.substr(i, cp.length));
        i += cp.length;
    }
    return line;
}

} // namespace quarnel::core
