/*
 * Turns the text of a translation file into checked rows, stopping at the first malformed one.
 * parse_rows cuts the content into lines, splits each row at its single tab and has unescape
 * decode both halves. The length and UTF-8 checks come after decoding, so they apply to the text
 * as it will be stored. Rows are appended to the caller's vector, so several files can be gathered
 * in one, and rows read before an error stay in it.
 */
#include "state/lang/gen/rows.h"

#include "text/utf8.h"

namespace quarnel::state::langgen {

namespace {

// The generator writes English lengths into a uint16_t array, whose largest value this is.
constexpr size_t MAX_ENGLISH_BYTES = 65535;

// Undoes the three escapes; false on any other backslash sequence.
bool unescape(std::string_view text, std::string& out, std::string& what) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (i + 1 == text.size()) {
            what = "a backslash ends the text (write \\\\ for a backslash)";
            return false;
        }
        char next = text[++i];
        switch (next) {
        case 't': out.push_back('\t'); break;
        case 'n': out.push_back('\n'); break;
        case '\\': out.push_back('\\'); break;
        default:
            what = std::string("unknown escape \\") + next + " (only \\t, \\n and \\\\ are known)";
            return false;
        }
    }
    return true;
}

// Counts spaces alone as blank; a line of just a tab goes on to be parsed and fails for its empty
// English text.
bool blank(std::string_view line) { return line.find_first_not_of(' ') == std::string_view::npos; }

} // namespace

bool parse_rows(std::string_view file, std::string_view content, std::vector<Row>& rows, std::string& error) {
    size_t line_number = 0;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        std::string_view line = content.substr(start, end - start);
        // Steps past the line feed. A last line without one puts start beyond the size, which also
        // ends the loop, and a final line feed yields no extra line.
        start = end + 1;
        ++line_number;
        auto fail = [&](std::string_view what) {
            error = std::string(file) + ":" + std::to_string(line_number) + ": " + std::string(what);
            return false;
        };
        // Skipped lines have already been counted, so reported numbers match the file. The "#"
        // counts only in the first column.
        if (line.empty() || line.front() == '#' || blank(line)) continue;
        if (line.find('\r') != std::string_view::npos)
            return fail("a carriage return in the row (the file must use plain line feeds)");
        // Looks for a raw tab before any decoding, so a tab written as \t inside a text is not
        // taken for the separator.
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return fail("no tab between the English and the Russian text");
        if (line.find('\t', tab + 1) != std::string_view::npos)
            return fail("more than one tab in the row (write \\t for a tab inside a text)");
        Row row;
        row.file = std::string(file);
        row.line = line_number;
        std::string what;
        if (!unescape(line.substr(0, tab), row.english, what)) return fail("English text: " + what);
        if (!unescape(line.substr(tab + 1), row.russian, what)) return fail("Russian text: " + what);
        if (row.english.empty()) return fail("the English text is empty");
        // A shown text with no twin would show nothing in Russian.
        if (row.russian.empty()) return fail("the Russian text is empty");
        if (row.english.size() > MAX_ENGLISH_BYTES)
            return fail("the English text is longer than 65535 bytes");
        if (!text::utf8_is_valid(row.english)) return fail("the English text is not valid UTF-8");
        if (!text::utf8_is_valid(row.russian)) return fail("the Russian text is not valid UTF-8");
        rows.push_back(std::move(row));
    }
    return true;
}

} // namespace quarnel::state::langgen
