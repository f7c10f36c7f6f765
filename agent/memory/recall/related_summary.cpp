// The related section's short forms of a fact: its label and the summary of its first line.
#include "agent/memory/recall/fact_class.h"
#include "agent/memory/recall/recall.h"

#include "text/lines.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

constexpr size_t LABEL_FILE_MAX_CHARS = 28;
// A summary of up to 115 characters stays whole. A longer one is cut to its first 114 before the
// ellipsis is added, moved back to a separator only if at least 57 characters stand before it.
constexpr size_t SUMMARY_MAX_CHARS = 115;
constexpr size_t SUMMARY_CUT_CHARS = 114;
constexpr size_t SUMMARY_BACK_MIN_CHARS = 57;
constexpr size_t ASIDE_REST_MIN_CHARS = 18;
constexpr size_t PREFIX_MAX_CHARS = 48;
constexpr size_t SENTENCE_MIN_CHARS = 40;

// Counts decoded steps, not bytes, so a two-byte Cyrillic letter counts once. The loop relies on a
// step length above zero, for malformed bytes too.
size_t char_count(std::string_view text)
{
    size_t count = 0;
    for (size_t pos = 0; pos < text.size(); pos += text::utf8_decode_at(text, pos).length)
        ++count;
    return count;
}

// The byte offset of character `n` (the size when the text is shorter).
size_t char_offset(std::string_view text, size_t n)
{
    size_t pos = 0;
    for (size_t i = 0; i < n && pos < text.size(); ++i)
        pos += text::utf8_decode_at(text, pos).length;
    return pos;
}

// The offset of the ")" that closes the "(" at `open`.
std::optional<size_t> matching_paren(std::string_view text, size_t open)
{
    // The byte at `open` must be the "(" itself, which makes the depth 1. In "(a (b) c)" the ")"
    // at 5 only brings the depth from 2 to 1; the one at 8 brings it to 0, so 8 is returned.
    int depth = 0;
    for (size_t i = open; i < text.size(); ++i) {
        if (text[i] == '(')
            ++depth;
        else if (text[i] == ')' && --depth == 0)
            return i;
    }
    return std::nullopt;
}

// Removes one aside, at the start of the line or after a prefix of at most 48 characters, if
// summary_aside_is_volatile accepts its inside and at least 18 characters follow. When a condition
// fails, the line comes back unchanged.
std::string aside_dropped(std::string_view line)
{
    if (line.starts_with('(')) {
        const std::optional<size_t> close = matching_paren(line, 0);
        if (!close)
            return std::string(line);
        std::string_view after = line.substr(*close + 1);
        if (after.starts_with(": "))
            after.remove_prefix(2);
        else if (after.starts_with(' ') && !after.starts_with("  "))
            after.remove_prefix(1);
        else
            return std::string(line);
        const std::string_view inside = line.substr(1, *close - 1);
        const std::string_view rest = text::trim_unicode_white_space(after);
        if (summary_aside_is_volatile(inside) && char_count(rest) >= ASIDE_REST_MIN_CHARS)
            return std::string(rest);
        return std::string(line);
    }
    const size_t open = line.find(" (");
    if (open == std::string_view::npos || char_count(line.substr(0, open)) > PREFIX_MAX_CHARS)
        return std::string(line);
    const std::optional<size_t> close = matching_paren(line, open + 1);
    if (!close)
        return std::string(line);
    const std::string_view before = text::trim_unicode_white_space_end(line.substr(0, open));
    const std::string_view inside = line.substr(open + 2, *close - open - 2);
    const std::string_view rest = text::trim_unicode_white_space_start(line.substr(*close + 1));
    if (!summary_aside_is_volatile(inside) || char_count(rest) < ASIDE_REST_MIN_CHARS)
        return std::string(line);
    // The colon moves to the prefix, so "Build (x): text" becomes "Build: text". An empty or
    // disposable prefix is dropped with the aside.
    if (rest.starts_with(": ")) {
        const std::string_view tail = text::trim_unicode_white_space(rest.substr(2));
        if (before.empty() || summary_prefix_is_disposable(before))
            return std::string(tail);
        return std::string(before) + ": " + std::string(tail);
    }
    if (before.empty())
        return std::string(line);
    return std::string(before) + " " + std::string(rest);
}

bool ends_trimmable(std::string_view text)
{
    if (text.empty())
        return false;
    // The middle dot takes two bytes in UTF-8, so back() would see only its second one. The
    // trimming loop likewise removes both bytes at once.
    if (text.ends_with("·"))
        return true;
    const char c = text.back();
    return text::is_ascii_white_space(c) || c == ',' || c == '-' || c == ':' || c == ';';
}

} // namespace

std::string memory_related_summary(std::string_view text)
{
    std::string summary = aside_dropped(text::first_text_line(text));
    // Only the first ". " is considered: if it comes before 40 characters, as after "e.g.", later
    // sentence ends are not tried. The full stop itself is dropped.
    if (const size_t stop = summary.find(". "); stop != std::string::npos
        && char_count(std::string_view(summary).substr(0, stop)) >= SENTENCE_MIN_CHARS)
        summary.resize(stop);
    if (char_count(summary) <= SUMMARY_MAX_CHARS)
        return summary;
    const size_t cut = char_offset(summary, SUMMARY_CUT_CHARS);
    std::string_view head = std::string_view(summary).substr(0, cut);
    size_t back = std::string_view::npos;
    // Remembers the last separator inside the head. A space right after character 114 is not seen,
    // so a word ending exactly at the cut can still be dropped.
    for (size_t pos = 0; pos < head.size();) {
        const text::Utf8Step step = text::utf8_decode_at(head, pos);
        if (step.valid && (text::is_unicode_white_space(step.code_point) || step.code_point == ',' || step.code_point == ';'
                           || step.code_point == U'·'))
            back = pos;
        pos += step.length;
    }
    if (back != std::string_view::npos && char_count(head.substr(0, back)) >= SUMMARY_BACK_MIN_CHARS)
        head = head.substr(0, back);
    while (ends_trimmable(head))
        head.remove_suffix(head.ends_with("·") ? std::string_view("·").size() : 1);
    return std::string(head) + std::string(text::ELLIPSIS);
}

// The first source anchor to pass the tests gives the file name; if none does, the label stays a
// single word. For "src/a.cpp:12 (note); b.h" the anchor shrinks to "src/a.cpp:12", then
// "a.cpp:12", then "a.cpp", and b.h is not reached.
std::string memory_related_label(const MemoryFact& fact, bool pitfall)
{
    std::string label = pitfall ? "pitfall" : memory_scope_word(fact.scope);
    std::string_view source = fact.source;
    while (!source.empty()) {
        const size_t semi = source.find(';');
        std::string_view anchor = text::trim_unicode_white_space(source.substr(0, semi));
        // Advanced before the tests, so that each `continue` below moves on to the next anchor.
        source = semi == std::string_view::npos ? std::string_view{} : source.substr(semi + 1);
        anchor = anchor.substr(0, std::min(anchor.find_first_of(" \t#("), anchor.size()));
        if (anchor.empty() || anchor.starts_with("origin/") || anchor.starts_with("refs/") || anchor.starts_with("http://")
            || anchor.starts_with("https://"))
            continue;
        const size_t slash = anchor.find_last_of("/\\");
        std::string_view name = slash == std::string_view::npos ? anchor : anchor.substr(slash + 1);
        // The directory has to be gone by now: cutting "C:\x\a.cpp" at its first colon would leave
        // just the drive letter.
        name = name.substr(0, std::min(name.find(':'), name.size()));
        name = text::trim_unicode_white_space(name);
        if (name.empty() || char_count(name) > LABEL_FILE_MAX_CHARS)
            continue;
        // Without the cast, bytes of non-ASCII names would be negative where char is signed, and
        // the name would be refused as holding control characters.
        const bool clean = std::none_of(name.begin(), name.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ' || c == '(' || c == ')' || c == '['
                || c == ']' || c == '{' || c == '}';
        });
        if (!clean)
            continue;
        const size_t dot = name.rfind('.');
        const bool extension = dot != std::string_view::npos && anchor_has_file_extension(name.substr(dot + 1));
        // A bare word needs a file extension, a name taken from a path does not: "src/Makefile" is
        // accepted, "Makefile" alone is not.
        if (slash == std::string_view::npos && !extension)
            continue;
        label += " · ";
        label += name;
        break;
    }
    return label;
}

} // namespace quarnel::agent
