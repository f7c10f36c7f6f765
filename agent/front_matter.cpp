/*
 * Splits a Markdown document into front matter and body, and reads the front matter's top-level
 * keys with a line-based reader instead of a full YAML parser. One FrontMatterLines cursor is
 * shared by the entry loop and the value readers: each consumes the lines of its value and leaves
 * the cursor on the first line it does not own. Indentation decides what belongs to a key, and
 * nested lists and maps are skipped, leaving their key with an empty value. The split parts and
 * the lines are views, so the document text must outlive them.
 */
#include "agent/front_matter.h"
#include "text/byte_order_mark.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::agent {

namespace {


std::string_view trim_end_ascii(std::string_view text)
{
    while (!text.empty() && text::is_ascii_white_space(text.back()))
        text.remove_suffix(1);
    return text;
}

bool blank_or_comment(std::string_view line)
{
    const std::string_view t = text::trim_unicode_white_space(line);
    return t.empty() || t.front() == '#';
}

// The words of a text split at Unicode white space.
std::vector<std::string_view> words_of(std::string_view text, size_t most)
{
    // `start` is npos between words. Bytes that do not decode as UTF-8 count as part of a word,
    // and reading stops once `most` words are found.
    std::vector<std::string_view> words;
    size_t i = 0;
    size_t start = std::string_view::npos;
    while (i < text.size() && words.size() < most) {
        const text::Utf8Step step = text::utf8_decode_at(text, i);
        const bool space = step.valid && text::is_unicode_white_space(step.code_point);
        if (space && start != std::string_view::npos) {
            words.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += step.length;
    }
    if (start != std::string_view::npos && words.size() < most)
        words.push_back(text.substr(start));
    return words;
}

// Skips the lines that are blank or more indented than `indent`.
void skip_nested(FrontMatterLines& lines, size_t indent)
{
    while (!lines.done()) {
        const std::string_view line = lines.peek();
        if (!text::trim_unicode_white_space(line).empty() && front_matter_indent(line) <= indent)
            return;
        lines.advance();
    }
}

} // namespace

std::optional<FrontMatterSplit> front_matter_split(std::string_view document)
{
    // A byte order mark is three bytes long; left in place, it would keep the first line from
    // equalling "---".
    if (document.size() > 2 && document.starts_with(text::UTF8_BYTE_ORDER_MARK))
        document.remove_prefix(3);
    // A document without a line feed has no front matter, even if its whole text is "---".
    const size_t first_end = document.find('\n');
    if (first_end == std::string_view::npos)
        return std::nullopt;
    std::string_view first = document.substr(0, first_end);
    if (first.ends_with('\r'))
        first.remove_suffix(1);
    // The opening line must match exactly apart from one "\r", while the closing line may also
    // have trailing white space.
    if (first != "---")
        return std::nullopt;
    const size_t start = first_end + 1;
    size_t line_start = start;
    while (line_start < document.size()) {
        const size_t end = document.find('\n', line_start);
        const std::string_view line =
            document.substr(line_start, end == std::string_view::npos ? std::string_view::npos : end - line_start);
        if (trim_end_ascii(line) == "---") {
            // The front matter keeps the line feed before the closing line. The body starts out
            // empty rather than absent, so a closing line at the very end of the document still
            // counts as closed.
            FrontMatterSplit split{document.substr(start, line_start - start), std::string_view()};
            if (end != std::string_view::npos)
                split.body = document.substr(end + 1);
            return split;
        }
        if (end == std::string_view::npos)
            break;
        line_start = end + 1;
    }
    // Without a closing line, everything after the opening one is front matter, and the absent
    // body tells the caller so.
    return FrontMatterSplit{document.substr(start), std::nullopt};
}

// A final line feed does not produce an extra empty line, and a last line without a line feed
// keeps its "\r".
FrontMatterLines::FrontMatterLines(std::string_view text)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        m_lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
}

// A tab adds a flat 8 rather than moving to the next tab stop, so a space followed by a tab gives
// 9.
size_t front_matter_indent(std::string_view line)
{
    size_t indent = 0;
    for (char c : line) {
        if (c == '\t')
            indent += 8;
        else if (text::is_ascii_white_space(c))
            indent += 1;
        else
            break;
    }
    return indent;
}

// Two words are enough to decide: the header itself and whatever follows it. "|2-" and "> # note"
// are headers; "|+-", "|0" and "> text" are not, and are then read as plain values.
bool front_matter_block_header(std::string_view value)
{
    const std::vector<std::string_view> words = words_of(value, 2);
    if (words.empty() || (words[0].front() != '|' && words[0].front() != '>'))
        return false;
    int signs = 0;
    int digits = 0;
    for (char c : words[0].substr(1)) {
        if (c == '+' || c == '-')
            ++signs;
        else if (c >= '1' && c <= '9')
            ++digits;
        else
            return false;
    }
    if (signs > 1 || digits > 1)
        return false;
    return words.size() < 2 || words[1].front() == '#';
}

std::string front_matter_scalar(std::string value, FrontMatterLines& lines, size_t key_indent, bool raw)
{
    while (!lines.done()) {
        const std::string_view line = lines.peek();
        const std::string_view t = text::trim_unicode_white_space(line);
        // In plain mode a comment does not end the value, even at the key's own indent. With key
        // indent 0 and value "a", the lines "  b", "# note", "  c" give "a b c"; in raw mode
        // reading stops at "# note" with "a b".
        if (!t.empty() && front_matter_indent(line) <= key_indent && (raw || t.front() != '#'))
            break;
        lines.advance();
        if (t.empty() || (!raw && t.front() == '#'))
            continue;
        if (!value.empty())
            value += ' ';
        value += t;
    }
    return value;
}

// Walks by index from the cursor, so the caller can choose how to read the value before consuming
// anything. The first significant line decides: if it is not deeper than the key, the key has no
// nested content.
std::optional<std::string_view> front_matter_peek_nested(const FrontMatterLines& lines, size_t key_indent)
{
    for (size_t i = lines.position(); i < lines.size(); ++i) {
        const std::string_view line = lines.at(i);
        if (blank_or_comment(line))
            continue;
        if (front_matter_indent(line) > key_indent)
            return text::trim_unicode_white_space(line);
        return std::nullopt;
    }
    return std::nullopt;
}

bool front_matter_nested_start(std::string_view line)
{
    if (line == "-" || line.starts_with("- "))
        return true;
    // For a quoted start, only a colon after the closing quote makes it a key: "'a': b" is one,
    // while "'a: b'" is a value.
    if (!line.empty() && (line.front() == '"' || line.front() == '\'')) {
        const size_t close = line.find(line.front(), 1);
        if (close == std::string_view::npos)
            return false;
        std::string_view rest = line.substr(close + 1);
        while (!rest.empty() && text::is_ascii_white_space(rest.front()))
            rest.remove_prefix(1);
        return rest.starts_with(':');
    }
    // The colon must end the line or be followed by a space, so a value such as "12:30" is not
    // mistaken for a key.
    return line.ends_with(':') || line.find(": ") != std::string_view::npos;
}

bool front_matter_open_quote(std::string_view value)
{
    if (value.empty() || (value.front() != '"' && value.front() != '\''))
        return false;
    const char quote = value.front();
    for (size_t i = 1; i < value.size(); ++i) {
        const char c = value[i];
        // In double quotes a backslash hides the next character; in single quotes a doubled quote
        // stands for one. So 'it''s is still open, while 'it''s' is closed by its last character.
        if (quote == '"' && c == '\\') {
            ++i;
            continue;
        }
        if (c != quote)
            continue;
        if (quote == '\'' && i + 1 < value.size() && value[i + 1] == '\'') {
            ++i;
            continue;
        }
        return false;
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> front_matter_entries(std::string_view front_matter)
{
    std::vector<std::pair<std::string, std::string>> entries;
    FrontMatterLines lines(front_matter);
    // Holds the indent of the latest key, and stays empty until one is found. Deeper lines met
    // after that are not keys; a shallower key lowers the level.
    std::optional<size_t> top_indent;
    while (!lines.done()) {
        const std::string_view line = lines.peek();
        if (blank_or_comment(line)) {
            lines.advance();
            continue;
        }
        const size_t indent = front_matter_indent(line);
        if (top_indent && indent > *top_indent) {
            lines.advance();
            continue;
        }
        // The key's line is consumed first, because the value readers expect the cursor on the
        // line after it.
        lines.advance();
        // The first colon splits the line and needs no space after it; later colons stay in the
        // value.
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            // Before any key is known there is no level to compare with, so lines nested under
            // this one are skipped here, or they could be taken for top-level keys.
            if (!top_indent)
                skip_nested(lines, indent);
            continue;
        }
        const std::string_view key = text::trim_unicode_white_space(line.substr(0, colon));
        const std::string_view raw = text::trim_unicode_white_space(line.substr(colon + 1));
        std::string value;
        if (front_matter_block_header(raw)) {
            value = front_matter_scalar({}, lines, indent, true);
        } else if (!raw.empty()) {
            // An unclosed quote switches to raw mode, where a continuation line starting with "#"
            // is text and not a comment.
            value = front_matter_scalar(std::string(raw), lines, indent, front_matter_open_quote(raw));
        } else {
            const std::optional<std::string_view> nested = front_matter_peek_nested(lines, indent);
            if (nested && front_matter_nested_start(*nested)) {
                skip_nested(lines, indent);
            } else {
                // Leading comments are dropped here because the raw mode used for an open quote
                // would join them to the value or end at them.
                while (!lines.done() && blank_or_comment(lines.peek()))
                    lines.advance();
                value = front_matter_scalar({}, lines, indent, nested && front_matter_open_quote(*nested));
            }
        }
        entries.emplace_back(std::string(key), std::move(value));
        top_indent = indent;
    }
    return entries;
}

// A missing key and a key with an empty value both come out as an empty string.
FrontMatterFields front_matter_fields(std::string_view front_matter)
{
    FrontMatterFields fields;
    for (auto& [key, value] : front_matter_entries(front_matter)) {
        if (key == "name")
            fields.name = std::move(value);
        else if (key == "description")
            fields.description = std::move(value);
    }
    return fields;
}

} // namespace quarnel::agent
