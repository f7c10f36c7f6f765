// Definition ends by lines: the line tables, the walks by indentation, Python's walk over the
// lines fed to its bracket count, and preprocessor directives continued by backslashes.
#include "tools/index/symbols/ends_memo.h"

#include "text/code_language.h"
#include "tools/index/symbols.h"
#include "tools/index/symbols/line_parse.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::tools {

namespace endscan {

bool end_is_definition(text::CodeLanguage language, std::string_view line)
{
    // The length test comes first, so a line longer than SYMBOL_LINE_MAX is never parsed and never
    // counts as a definition.
    return line.size() <= SYMBOL_LINE_MAX && symbol_of_line(language, line).has_value();
}

} // namespace endscan

namespace {

using text::CodeLanguage;
using endscan::end_first_word;
using endscan::end_indent;
using endscan::end_is_definition;
using endscan::END_NONE;
using endscan::MaybeLine;

// Marks a line whose walk has not run yet. It must differ from npos, which py_walk_line returns as
// a real answer and which is remembered like any other.
constexpr size_t END_UNKNOWN = std::string_view::npos - 1;

} // namespace

DefinitionEnds::Memo::Memo(CodeLanguage language_in, std::string_view text_in) : language(language_in), text(text_in)
{
    starts.push_back(0);
    for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
        starts.push_back(at + 1);
    indents.resize(starts.size());
    for (size_t k = 0; k < starts.size(); ++k)
        indents[k] = end_indent(line(k));
    last_content_upto.resize(starts.size());
    size_t last = END_NONE;
    for (size_t k = 0; k < starts.size(); ++k) {
        if (!blank(k))
            last = k;
        last_content_upto[k] = last;
    }
}

const DefinitionEnds::Memo::EndLineMinima& DefinitionEnds::Memo::content_minima()
{
    if (!content_lines) {
        // Blank lines keep NONE, which is above any real indentation, so a lookup passes over them
        // while tree indexes stay line indexes.
        std::vector<size_t> values(starts.size(), EndLineMinima::NONE);
        for (size_t k = 0; k < starts.size(); ++k)
            if (!blank(k))
                values[k] = indents[k];
        content_lines.emplace(std::move(values));
    }
    return *content_lines;
}

const DefinitionEnds::Memo::EndLineMinima& DefinitionEnds::Memo::definition_minima()
{
    if (!definition_lines) {
        std::vector<size_t> values(starts.size(), EndLineMinima::NONE);
        for (size_t k = 0; k < starts.size(); ++k)
            if (!blank(k) && end_is_definition(language, line(k)))
                values[k] = indents[k];
        definition_lines.emplace(std::move(values));
    }
    return *definition_lines;
}

uint32_t DefinitionEnds::Memo::fallback(const Start& s)
{
    if (!has_next_line(s))
        return s.line;
    const size_t next = definition_minima().first_at_most(s.first_line + 1, s.indent);
    return last_content_before(s, next == EndLineMinima::NONE ? starts.size() : next);
}

uint32_t DefinitionEnds::Memo::braces_then_fallback(const Start& s)
{
    if (const MaybeLine end = brace_scan(s))
        return *end;
    return fallback(s);
}

// Answers nothing when the first content line at or left of the start is something else, so the
// caller has to choose another rule.
MaybeLine DefinitionEnds::Memo::keyword_rule(const Start& s)
{
    if (!has_next_line(s))
        return std::nullopt;
    const size_t next = content_minima().first_at_most(s.first_line + 1, s.indent);
    if (next == EndLineMinima::NONE)
        return std::nullopt;
    // An "end" further left closes an outer block, so the indentation has to be equal. The whole
    // first word is compared: "end)" matches, "ending" does not.
    if (indents[next] == s.indent && end_first_word(line(next)) == "end")
        return s.number(next);
    return std::nullopt;
}

// Unlike fallback(), the indentation step here stops at any content line at or left of the first
// line, whether or not it starts a definition.
uint32_t DefinitionEnds::Memo::shell(const Start& s)
{
    if (const MaybeLine end = brace_scan(s))
        return *end;
    if (!has_next_line(s))
        return s.line;
    const size_t next = content_minima().first_at_most(s.first_line + 1, s.indent);
    return last_content_before(s, next == EndLineMinima::NONE ? starts.size() : next);
}

size_t DefinitionEnds::Memo::py_next_fed_after(size_t k)
{
    if (py_next_fed.empty()) {
        py_next_fed.assign(starts.size(), END_NONE);
        // Filled backwards, so each line takes its neighbour's answer when that neighbour is not
        // fed. The last line keeps END_NONE.
        for (size_t j = starts.size() - 1; j-- > 0;)
            py_next_fed[j] = py_fed(j + 1) ? j + 1 : py_next_fed[j + 1];
    }
    return py_next_fed[k];
}

size_t DefinitionEnds::Memo::py_triple_close(size_t from, size_t k, char quote)
{
    const char closing_chars[] = {quote, quote, quote};
    const std::string_view closing(closing_chars, 3);
    const size_t end = line_end(k);
    if (from < end) {
        const size_t hit = text.substr(from, end - from).find(closing);
        if (hit != std::string_view::npos)
            return from + hit;
    }
    const size_t first = py_next_fed_after(k);
    if (first == END_NONE)
        return std::string_view::npos;
    Search& last = quote == '"' ? py_triple_double : py_triple_single;
    // The last search still answers when it began at or before `first` and its hit is not before
    // that line, since nothing closes in between. If it found nothing, no later search can either.
    // A `from` of npos means no search has been made yet.
    if (last.from != std::string_view::npos && last.from <= first &&
        (last.found == std::string_view::npos || starts[first] <= last.found))
        return last.found;
    size_t found = std::string_view::npos;
    for (size_t j = first; j != END_NONE; j = py_next_fed_after(j)) {
        const size_t hit = line(j).find(closing);
        if (hit != std::string_view::npos) {
            found = starts[j] + hit;
            break;
        }
    }
    last = {first, found};
    return found;
}

// `i` and `k` move together: a triple-quoted string can close on a later line, and callers measure
// `i` against the end of line `k`.
bool DefinitionEnds::Memo::py_skip(size_t& i, size_t& k)
{
    const size_t end = line_end(k);
    const char c = text[i];
    if ((c == '"' || c == '\'') && i + 2 < end && text[i + 1] == c && text[i + 2] == c) {
        const size_t close = py_triple_close(i + 3, k, c);
        if (close == std::string_view::npos) {
            i = std::string_view::npos;
            return true;
        }
        i = close + 3;
        k = line_of(close);
        return true;
    }
    if (c == '"' || c == '\'') {
        // An ordinary string ends with its line at the latest. In 'a\'b' the backslash step of two
        // passes the escaped quote. When no quote closes it, `i` lands beyond the line's end,
        // which is why callers test for at or past the end and find the next line through `k`.
        size_t j = i + 1;
        while (j < end && text[j] != c)
            j += text[j] == '\\' ? 2 : 1;
        i = j + 1;
        return true;
    }
    if (c == '#') {
        i = end;
        return true;
    }
    return false;
}

// Keeps a stack of open positions and records a close for each one popped. In "f(a[1])" the
// bracket at 3 is stored as closing at 5, then the one at 1 as closing at 6, which is returned.
// Any closer pops the innermost opener, whatever its kind.
size_t DefinitionEnds::Memo::py_bracket_close(size_t open_at, size_t k)
{
    if (const auto known = py_brackets.find(open_at); known != py_brackets.end())
        return known->second;
    std::vector<size_t> open{open_at};
    // Reaching the end of the text settles every bracket still on the stack, so later questions
    // about any of them are answered from the table.
    const auto unclosed = [&] {
        for (const size_t at : open)
            py_brackets[at] = std::string_view::npos;
        return std::string_view::npos;
    };
    for (size_t i = open_at + 1;;) {
        if (i >= line_end(k)) {
            k = py_next_fed_after(k);
            if (k == END_NONE)
                return unclosed();
            i = starts[k];
            continue;
        }
        if (py_skip(i, k)) {
            if (i == std::string_view::npos)
                return unclosed();
            continue;
        }
        const char c = text[i];
        if (c == '(' || c == '[' || c == '{') {
            // A bracket counted earlier is jumped over whole. If it never closes, nothing around
            // it can close either.
            if (const auto known = py_brackets.find(i); known != py_brackets.end()) {
                if (known->second == std::string_view::npos)
                    return unclosed();
                i = known->second + 1;
                k = line_of(known->second);
                continue;
            }
            open.push_back(i);
        } else if (c == ')' || c == ']' || c == '}') {
            py_brackets[open.back()] = i;
            open.pop_back();
            if (open.empty())
                return i;
        }
        ++i;
    }
}

// The loop tests the end of the current `k`, so a string or bracket that closes on a later line
// carries the walk on through the rest of that line. A closer with nothing open is passed as an
// ordinary byte.
size_t DefinitionEnds::Memo::py_walk_line(size_t i, size_t k)
{
    while (i < line_end(k)) {
        if (py_skip(i, k)) {
            if (i == std::string_view::npos)
                return std::string_view::npos;
            continue;
        }
        const char c = text[i];
        if (c == '(' || c == '[' || c == '{') {
            const size_t close = py_bracket_close(i, k);
            if (close == std::string_view::npos)
                return std::string_view::npos;
            i = close + 1;
            k = line_of(close);
            continue;
        }
        ++i;
    }
    return k;
}

// Remembers only walks that begin at a line's start. The definition's own walk begins at its
// offset, which may lie inside the line, so python() calls py_walk_line directly for it.
size_t DefinitionEnds::Memo::py_walk_from_line(size_t k)
{
    if (py_line_walk.empty())
        py_line_walk.assign(starts.size(), END_UNKNOWN);
    if (py_line_walk[k] == END_UNKNOWN)
        py_line_walk[k] = py_walk_line(starts[k], k);
    return py_line_walk[k];
}

uint32_t DefinitionEnds::Memo::python(const Start& s)
{
    for (size_t at = py_walk_line(s.offset, s.first_line);;) {
        if (at == std::string_view::npos) // open to the end: every line with content counts
            return last_content_before(s, starts.size());
        // Indentation is compared only where nothing is open. If a body line opens a list whose
        // items sit at column 0, the walk comes back at the line of the closing bracket, and only
        // the fed line after that can end the definition. Trailing blank and comment lines are
        // left out.
        const size_t next = py_next_fed_after(at);
        if (next == END_NONE || indents[next] <= s.indent)
            return s.number(at);
        at = py_walk_from_line(next);
    }
}

uint32_t DefinitionEnds::Memo::preprocessor(const Start& s)
{
    const std::string_view first = symscan::trim_blanks(s.first);
    if (first.empty() || first.back() != '\\' || !has_next_line(s))
        return s.line;
    if (directive_stops.empty()) {
        directive_stops.assign(starts.size(), starts.size() - 1);
        for (size_t k = starts.size(); k-- > 0;) {
            const std::string_view trimmed = symscan::trim_blanks(line(k));
            const bool continued = !trimmed.empty() && trimmed.back() == '\\';
            directive_stops[k] = !continued || k + 1 == starts.size() ? k : directive_stops[k + 1];
        }
    }
    return s.number(directive_stops[s.first_line + 1]);
}

} // namespace quarnel::tools
