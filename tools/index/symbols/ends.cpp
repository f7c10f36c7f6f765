// Definition ends: the scan from a definition's first line by the language's rule, with what each
// scan learns about the file kept for the scans of its other definitions (the bracket scan in
// ends_brackets.cpp, the walks by lines in ends_lines.cpp).
#include "tools/index/symbols/ends.h"

#include "text/code_language.h"
#include "tools/index/symbols/ends_memo.h"
#include "tools/index/symbols/line_parse.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace quarnel::tools {

namespace {

using text::CodeLanguage;
using symscan::is_blank;
using symscan::is_ident_char;
using endscan::end_first_word;
using endscan::end_indent;
using endscan::end_is_definition;
using endscan::MaybeLine;

// The last run of identifier characters, after trailing blanks are dropped. `items.each do` gives
// `do`; a line whose last non-blank byte is no identifier character, such as `each do |x|`, gives
// an empty word and so matches no keyword.
std::string_view end_last_word(std::string_view line)
{
    size_t to = line.size();
    while (to > 0 && is_blank(line[to - 1]))
        --to;
    size_t from = to;
    while (from > 0 && is_ident_char(line[from - 1]))
        --from;
    return line.substr(from, to - from);
}

// Walks the lines that follow a definition's first line.
struct EndLines {
    std::string_view text;
    size_t next;     // start of the next line; npos after the last one
    uint32_t number; // of the line last given

    // Text that ends in a line feed still gives one more, empty line, because `next` is then the
    // text's size and not npos. A caller that wants the last line with content has to skip empty
    // ones.
    std::optional<std::string_view> step()
    {
        if (next == std::string_view::npos)
            return std::nullopt;
        const size_t newline = text.find('\n', next);
        const std::string_view line =
            text.substr(next, newline == std::string_view::npos ? std::string_view::npos : newline - next);
        next = newline == std::string_view::npos ? std::string_view::npos : newline + 1;
        ++number;
        return line;
    }
};

struct EndStart {
    CodeLanguage language;
    std::string_view text;
    size_t offset;
    uint32_t line;
    std::string_view first; // the first line, without its line feed
    size_t indent;
};

// `number` starts at the definition's own line, as `step` counts up before it returns: the first
// line given is `s.line + 1`.
EndLines end_after_first(const EndStart& s)
{
    const size_t newline = s.text.find('\n', s.offset);
    return {s.text, newline == std::string_view::npos ? std::string_view::npos : newline + 1, s.line};
}

size_t end_hashes(std::string_view line)
{
    const size_t from = end_indent(line);
    size_t n = from;
    while (n < line.size() && line[n] == '#')
        ++n;
    return n - from;
}

uint32_t end_markdown(const EndStart& s)
{
    const size_t level = end_hashes(s.first);
    EndLines lines = end_after_first(s);
    uint32_t last_content = s.line;
    bool fenced = false;
    while (const std::optional<std::string_view> line = lines.step()) {
        const std::string_view body = line->substr(end_indent(*line));
        // A `#` line inside a fence is code, not a heading. Either marker flips the flag, and a
        // fence left open keeps the section running to the end of the text. The fence lines
        // themselves count as content below.
        if (body.starts_with("```") || body.starts_with("~~~")) {
            fenced = !fenced;
        } else if (!fenced && end_is_definition(CodeLanguage::Markdown, *line) && end_hashes(*line) <= level) {
            return last_content;
        }
        if (!body.empty())
            last_content = lines.number;
    }
    return last_content;
}

} // namespace

uint32_t DefinitionEnds::Memo::by_language(const Start& s)
{
    const std::string_view trimmed = symscan::trim_blanks(s.first);
    const EndStart plain{language, text, s.offset, s.line, s.first, s.indent};
    switch (language) {
    case CodeLanguage::None:
        return s.line;
    case CodeLanguage::Rust:
    case CodeLanguage::TypeScript:
    case CodeLanguage::Go:
    case CodeLanguage::Java:
        return braces_then_fallback(s);
    case CodeLanguage::Python:
        return python(s);
    case CodeLanguage::Other:
        // Without a brace on the first line, a trailing `do` or a leading `function` points to a
        // body closed by a keyword. When that rule finds no end, the braces are tried after all.
        if (trimmed.find('{') == std::string_view::npos &&
            (end_last_word(trimmed) == "do" || end_first_word(trimmed) == "function" ||
             trimmed.starts_with("local function")))
            if (const MaybeLine end = keyword_rule(s))
                return *end;
        return braces_then_fallback(s);
    case CodeLanguage::C:
        if (trimmed.starts_with('#'))
            return preprocessor(s);
        return braces_then_fallback(s);
    case CodeLanguage::Ruby:
        // A definition such as `def a; 1; end` is complete on its line; the keyword rule is not
        // asked, so it cannot run on to a later `end`.
        if (end_last_word(trimmed) == "end")
            return s.line;
        if (const MaybeLine end = keyword_rule(s))
            return *end;
        return fallback(s);
    case CodeLanguage::Shell:
        return shell(s);
    case CodeLanguage::Markdown:
        return end_markdown(plain);
    }
    return s.line;
}

DefinitionEnds::DefinitionEnds(CodeLanguage language, std::string_view text) : m_language(language), m_text(text) {}

DefinitionEnds::~DefinitionEnds() = default;

DefinitionEnds::Memo& DefinitionEnds::memo()
{
    // Made here and not in the constructor, so a finder that is asked nothing does no work on the
    // text. Both public methods come through here, so either may be called first.
    if (!m_memo)
        m_memo = std::make_unique<Memo>(m_language, m_text);
    return *m_memo;
}

uint32_t DefinitionEnds::end_line(size_t start_offset, uint32_t start_line)
{
    if (start_offset >= m_text.size())
        return start_line;
    Memo& memo_now = memo();
    const size_t newline = m_text.find('\n', start_offset);
    const std::string_view first = m_text.substr(
        start_offset, newline == std::string_view::npos ? std::string_view::npos : newline - start_offset);
    const Memo::Start start{start_offset, memo_now.line_of(start_offset), start_line, first, end_indent(first)};
    // A rule's answer above the definition's first line is raised to that line, which keeps the
    // promise made in the header.
    return std::max(memo_now.by_language(start), start_line);
}

size_t DefinitionEnds::line_start(uint64_t line)
{
    const std::vector<size_t>& starts = memo().starts;
    const uint64_t index = line == 0 ? 0 : line - 1;
    return index < starts.size() ? starts[index] : std::string_view::npos;
}

} // namespace quarnel::tools
