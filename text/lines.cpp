/*
 * Cuts text at line feeds, mostly without copying: the split functions return views into the
 * caller's characters, which must outlive them. split_lines makes the basic cut, and both
 * carriage-return variants and text_lines_joined work on its result. first_text_line scans by
 * itself, so it can stop at the first line with content.
 */
#include "text/lines.h"

#include "text/white_space.h"

namespace quarnel::text {

std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        // With no line feed left, start becomes size + 1 and the loop ends. A final line feed
        // leaves start equal to the size, so no empty line follows it.
        start = end + 1;
    }
    return lines;
}

std::vector<std::string_view> split_at(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            // The rest is kept even when empty: for "a/" start is 2, the size, where substr still
            // gives a valid empty view.
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::vector<std::string_view> split_lines_trim_cr(std::string_view text)
{
    std::vector<std::string_view> lines = split_lines(text);
    for (std::string_view& line : lines)
        if (line.ends_with('\r'))
            line.remove_suffix(1);
    return lines;
}

std::vector<std::string_view> split_crlf_lines(std::string_view text)
{
    std::vector<std::string_view> lines = split_lines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        // Each line before the last was cut at a line feed; the last one only if the text ends
        // with one. So "a\r\nb\r" gives "a" and "b\r".
        const bool ended = i + 1 < lines.size() || text.ends_with('\n');
        if (ended && lines[i].ends_with('\r'))
            lines[i].remove_suffix(1);
    }
    return lines;
}

std::string line_feed_line_ends(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        // Passes over the line feed of a pair, already written above: "a\r\nb\rc" becomes
        // "a\nb\nc".
        if (i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
    }
    return out;
}

std::string_view first_text_line(std::string_view text)
{
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = trim_unicode_white_space(text.substr(0, end));
        if (!line.empty())
            return line;
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return {};
}

std::string text_lines_joined(std::string_view text)
{
    std::string out;
    for (const std::string_view line : split_lines(text)) {
        const std::string_view trimmed = trim_unicode_white_space(line);
        if (trimmed.empty())
            continue;
        // Looks at the output, not at a line index, so skipped blank lines leave no leading or
        // doubled space.
        if (!out.empty())
            out += ' ';
        out += trimmed;
    }
    return out;
}

} // namespace quarnel::text
