#include "text/terminal_safe.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "text/utf8.h"

namespace quarnel::text {

namespace {

// Non-ASCII characters that are unsafe: C1 controls, invisible and direction-changing
// formatting characters.
bool unsafe_wide(char32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x180E || cp == 0x200B || cp == 0x200E ||
           cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF;
}

bool unsafe_ascii(unsigned char b) { return b < 0x20 || b == 0x7F; }

// Whether eight bytes are all printable ASCII (0x20-0x7E): none below 0x20, none
// 0x7F, none with the high bit.
bool all_printable_ascii(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    constexpr uint64_t ONES = 0x0101010101010101ULL;
    constexpr uint64_t HIGHS = 0x8080808080808080ULL;
    // A byte below 0x20 borrows into its high bit when 0x20 is taken from it.
    uint64_t below_space = (word - ONES * 0x20) & ~word;
    // A byte equal to 0x7F becomes 0 after the xor, then borrows the same way.
    uint64_t is_del = word ^ (ONES * 0x7F);
    uint64_t del = (is_del - ONES) & ~is_del;
    return ((below_space | del | word) & HIGHS) == 0;
}

// The position of the first unsafe character (or invalid UTF-8 sequence) at or after
// `pos`, or npos.
size_t first_unsafe(std::string_view text, size_t pos) {
    const size_t n = text.size();
    while (pos < n) {
        if (n - pos >= 8 && all_printable_ascii(text.data() + pos)) {
            pos += 8;
            continue;
        }
        auto b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            if (unsafe_ascii(b)) return pos;
            ++pos;
            continue;
        }
        Utf8Step step = utf8_decode_at(text, pos);
        if (!step.valid || unsafe_wide(step.code_point)) return pos;
        pos += step.length;
    }
    return std::string_view::npos;
}

} // namespace

bool text_is_terminal_safe(std::string_view text) { return first_unsafe(text, 0) == std::string_view::npos; }

void push_sanitized_char(char32_t cp, std::string& out) {
    if (cp == '\t') {
        out.append(4, ' ');
    } else if (cp < 0x20) {
        out.push_back('^');
        out.push_back(static_cast<char>(cp + 0x40));
    } else if (cp == 0x7F) {
        out.append("^?");
    } else if (cp >= 0x80 && cp <= 0x9F) {
        utf8_push(out, REPLACEMENT_CHARACTER);
    } else if (cp != 0x2065 && unsafe_wide(cp)) {
        char escaped[16];
        int written = std::snprintf(escaped, sizeof escaped, "<U+%04X>", static_cast<unsigned>(cp));
        out.append(escaped, static_cast<size_t>(written));
    } else {
        utf8_push(out, cp);
    }
}

void push_sanitized_text(std::string_view text, std::string& out) {
    size_t pos = 0;
    while (true) {
        size_t bad = first_unsafe(text, pos);
        // Safe stretches are copied whole: the same bytes as character by character.
        out.append(text.substr(pos, bad == std::string_view::npos ? std::string_view::npos : bad - pos));
        if (bad == std::string_view::npos) return;
        Utf8Step step = utf8_decode_at(text, bad);
        // An invalid sequence decodes as U+FFFD, which is written as itself.
        push_sanitized_char(step.code_point, out);
        pos = bad + step.length;
    }
}

MaybeOwnedText display_safe_text(std::string_view text) {
    size_t bad = first_unsafe(text, 0);
    if (bad == std::string_view::npos) return MaybeOwnedText(text);
    std::string out;
    out.reserve(text.size() + 8);
    // The prefix before the first unsafe character is known to be safe.
    out.append(text.substr(0, bad));
    push_sanitized_text(text.substr(bad), out);
    return MaybeOwnedText(std::move(out));
}

} // namespace quarnel::text
