/*
 * Reduces a run's output to a number that survives harmless differences between runs.
 * normalized_output_lines cuts the text into lines and passes each through normalized_line, which
 * strips escape sequences and rewrites the rest word by word with push_word. failure_fingerprint
 * then sorts the lines, drops repeats and hashes them after the exit code. The hash covers the
 * exact bytes these steps leave, so a change to one of them can give another number for the same
 * output.
 */
#include "agent/goals/failure_fingerprint.h"

#include "text/char_class.h"
#include "text/hex.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

constexpr uint64_t FNV1A64_PRIME = 0x100000001b3ull;

bool is_core_char(char c) { return text::is_ascii_alnum(c) || c == '_' || c == '/'; }

std::string escapes_removed(std::string_view line)
{
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        // An escape character without "[" after it stays in the text. "\x1b[31mFAIL" loses the
        // sequence up to "m" and leaves "FAIL".
        if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
            size_t j = i + 2;
            while (j < line.size() && !text::is_ascii_letter(line[j]))
                ++j;
            i = j; // the letter ends the sequence (or the line does)
            continue;
        }
        out.push_back(line[i]);
    }
    return out;
}

bool core_is_noise(std::string_view core)
{
    if (core.starts_with("/tmp/") || core.find("target/scratch/") != std::string_view::npos)
        return true;
    std::string_view hex = core;
    if (hex.starts_with("0x"))
        hex.remove_prefix(2);
    // More than five hexadecimal digits are needed, so "12345" is no id while "123456" and
    // "0x7ffe12" are.
    return hex.size() > 5 && text::hex_digits_only(hex);
}

void push_word(std::string_view word, std::string& out)
{
    size_t first = 0;
    while (first < word.size() && !is_core_char(word[first]))
        ++first;
    size_t last = word.size();
    while (last > first && !is_core_char(word[last - 1]))
        --last;
    // The core decides, but the whole word is replaced: "(0x7ffe12)," becomes "<id>". Another word
    // loses just its digits, so "main.rs:42:" becomes "main.rs::".
    if (first < last && core_is_noise(word.substr(first, last - first))) {
        out += "<id>";
    } else {
        for (char c : word)
            if (!text::is_ascii_digit(c))
                out.push_back(c);
    }
    out.push_back(' ');
}

std::string normalized_line(std::string_view raw)
{
    const std::string line = escapes_removed(raw);
    std::string out;
    size_t pos = 0;
    while (pos < line.size()) {
        // Words are split at Unicode white space.
        size_t start = pos;
        while (start < line.size()) {
            const text::Utf8Step step = text::utf8_decode_at(line, start);
            if (!text::is_unicode_white_space(step.code_point))
                break;
            start += step.length;
        }
        if (start >= line.size())
            break;
        size_t end = start;
        while (end < line.size()) {
            const text::Utf8Step step = text::utf8_decode_at(line, end);
            if (text::is_unicode_white_space(step.code_point))
                break;
            end += step.length;
        }
        push_word(std::string_view(line).substr(start, end - start), out);
        pos = end;
    }
    return std::string(text::trim_unicode_white_space(out));
}

} // namespace

uint64_t fnv1a64(std::string_view bytes, uint64_t hash)
{
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= FNV1A64_PRIME;
    }
    return hash;
}

std::vector<std::string> normalized_output_lines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::string normal = normalized_line(line);
        // A line of digits alone, such as "42", also ends up empty and is skipped.
        if (!normal.empty())
            lines.push_back(std::move(normal));
        pos = end + 1;
    }
    return lines;
}

uint64_t failure_fingerprint(std::optional<int32_t> exit_code, std::string_view text)
{
    std::vector<std::string> lines = normalized_output_lines(text);
    std::sort(lines.begin(), lines.end()); // std::string orders bytes as memcmp, shorter first
    // std::unique drops only neighbours, so the sort must come first; it also makes the order of
    // the lines irrelevant.
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    const int64_t code = exit_code ? *exit_code : -1;
    char bytes[8];
    // Lowest byte first by shifting, so the hash does not depend on the machine's byte order.
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>((static_cast<uint64_t>(code) >> (8 * i)) & 0xff);
    uint64_t hash = fnv1a64(std::string_view(bytes, 8));
    for (const std::string& line : lines) {
        hash = fnv1a64(line, hash);
        // The line feed keeps borders apart: "ab", "c" hashes other bytes than "a", "bc".
        hash = fnv1a64("\n", hash);
    }
    return hash;
}

} // namespace quarnel::agent
