#include "state/lang/short_forms.h"

#include <charconv>

#include "ai/usage.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::state {

namespace {

void push_number(std::string& out, uint64_t value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

} // namespace

void format_elapsed_ms(uint64_t ms, std::string& out) {
    if (ms < 100) {
        out += "<0.1s";
    } else if (ms < 9950) {
        uint64_t b = ms + 50;
        push_number(out, b / 1000);
        out += '.';
        push_number(out, (b / 100) % 10);
        out += 's';
    } else if (ms < 59500) {
        push_number(out, (ms + 500) / 1000);
        out += 's';
    } else {
        // Rounding adds half a unit, which must not wrap at the top of the range.
        uint64_t s = ai::saturating_add(ms, 500) / 1000;
        push_number(out, s / 60);
        out += "m ";
        uint64_t seconds = s % 60;
        if (seconds < 10) out += '0';
        push_number(out, seconds);
        out += 's';
    }
}

void format_count_short(uint64_t n, std::string& out) {
    if (n < 1000) {
        push_number(out, n);
    } else if (n < 999950) {
        push_number(out, (n + 50) / 1000);
        out += '.';
        push_number(out, ((n + 50) / 100) % 10);
        out += 'k';
    } else {
        uint64_t b = ai::saturating_add(n, 50000);
        push_number(out, b / 1000000);
        out += '.';
        push_number(out, (b / 100000) % 10);
        out += 'm';
    }
}

void push_exit_code_suffix(std::optional<int64_t> code, std::string& line) {
    if (!code || *code == 0) return;
    if (!line.empty()) line += " \u00b7 ";
    line += lang_translates_now() ? "код выхода " : "exit code ";
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, *code).ptr;
    line.append(digits, end);
}

void push_clipped_chars(std::string_view text, size_t limit, std::string& out) {
    if (limit == 0) return;
    size_t pos = 0;
    size_t chars = 0;
    while (pos < text.size() && chars < limit) {
        pos += text::utf8_decode_at(text, pos).length;
        ++chars;
    }
    out.append(text.substr(0, pos));
    if (pos < text.size()) out += "\u2026";
}

std::string format_count_noun(uint64_t count, std::string_view noun) {
    std::string out;
    push_number(out, count);
    out += ' ';
    out += noun;
    if (count != 1) out += 's';
    return out;
}

SwitchWord parse_switch_word(std::string_view text) {
    std::string_view word = text::trim_unicode_white_space(text);
    if (word == "on" || word == "true" || word == "nudge") return SwitchWord::On;
    if (word == "off" || word == "false") return SwitchWord::Off;
    return SwitchWord::Other;
}

bool text_is_plain_token(std::string_view text) {
    if (text.empty()) return false;
    size_t pos = 0;
    while (pos < text.size()) {
        text::Utf8Step step = text::utf8_decode_at(text, pos);
        char32_t cp = step.code_point;
        // Bytes that are not UTF-8 are not a name the person typed.
        if (!step.valid) return false;
        if (text::is_unicode_white_space(cp) || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == '/') return false;
        pos += step.length;
    }
    return true;
}

} // namespace quarnel::state
