// What counts as emphasis, code, strike-through, headings, rules, list items and table
// alignment, checked against cmark-gfm; the token classes of highlighted code against Pygments.
// Both peers come from scripts/setup-deps.sh; a missing one fails the test.

#include <gtest/gtest.h>

#include <regex>

#include "render/code_highlight.h"
#include "render/markdown.h"
#include "style_fixture.h"
#include "tests/support/run_program.h"

namespace quarnel::render {
namespace {

using test::colour_roles;
using test::tagged;

constexpr const char* CMARK_GFM = "/usr/bin/cmark-gfm";

// Both extensions must be switched on by name. Without "strikethrough", cmark-gfm returns ~~gone~~
// as plain text, and without "table" it makes no <table>, so the comparisons of those forms would
// fail for the wrong reason.
std::string cmark_html(const std::string& markdown)
{
    const quarnel::test::ProgramOutput out = quarnel::test::run_program(
        CMARK_GFM, {.args = {"-e", "strikethrough", "-e", "table"}, .env = {}, .unset = {}, .stdin_text = markdown, .cwd = {}});
    // An EXPECT, because gtest's ASSERT macros can only return from a void function. After a
    // failed run the caller still receives whatever was written to stdout and goes on comparing.
    EXPECT_EQ(out.exit_code, 0) << "cmark-gfm missing? run scripts/setup-deps.sh --tests: " << out.err;
    return out.out;
}

// The spans of cmark's HTML as "kind:text", in document order (inner spans first).
std::vector<std::string> html_spans(const std::string& html)
{
    std::vector<std::string> spans;
    // [^<]* admits no tag inside the match, so only elements without children are found, and \1
    // makes the closing tag pair with the opening one. Entities are not decoded, so an ampersand
    // inside a span would read as &amp; on this side.
    const std::regex span(R"(<(strong|em|code|del)>([^<]*)</\1>)");
    std::string rest = html;
    // Innermost first, then their parents with the inner tags taken out.
    for (int round = 0; round < 4; ++round) {
        // For <strong>bold <code>code</code> still</strong> the first round records "code:code"
        // and leaves <strong>bold code still</strong>. The second records "strong:bold code
        // still", and the third finds nothing and stops. Four rounds bound the nesting depth that
        // can be read.
        std::smatch m;
        std::string next;
        bool any = false;
        std::string::const_iterator from = rest.cbegin();
        while (std::regex_search(from, rest.cend(), m, span)) {
            any = true;
            spans.push_back(m[1].str() + ":" + m[2].str());
            next.append(from, m[0].first);
            next += m[2].str();
            from = m[0].second;
        }
        // The text behind the last match is carried over too; otherwise a parent's closing tag
        // would be lost and the next round could not match it.
        next.append(from, rest.cend());
        rest = next;
        if (!any)
            break;
    }
    // The rounds give inner spans first over the whole line, while our_spans records them as they
    // close. Sorting both lists leaves only their contents to compare, duplicates included.
    std::sort(spans.begin(), spans.end());
    return spans;
}

// Our spans of one rendered line, read back from its tags, in the same form. A reset ends the
// innermost span; a tag right after it that repeats the enclosing span's style restores it.
std::vector<std::string> our_spans(const std::string& tagged_line)
{
    // A span whose reset has not been met yet, with the text gathered for it so far.
    struct Open {
        std::string kind;
        std::string text;
    };
    // Used as a stack: the last entry is the innermost span and the one a reset closes. A span
    // still open at the end of the line is not reported.
    std::vector<Open> open;
    std::vector<std::string> spans;
    // True from a reset until text or a newly opened span follows. It tells a tag that restores
    // the enclosing style from one that starts a span.
    bool after_reset = false;
    const std::regex tag(R"(\{(b|i|s|code|/)\})");
    auto add_text = [&](const std::string& text) {
        // Text belongs to every open span, not just the innermost, so a parent's text includes its
        // children's, as in html_spans after the inner tags are taken out.
        for (Open& span : open)
            span.text += text;
        if (!text.empty())
            after_reset = false;
    };
    std::string::const_iterator from = tagged_line.cbegin();
    std::smatch m;
    while (std::regex_search(from, tagged_line.cend(), m, tag)) {
        add_text(std::string(from, m[0].first));
        from = m[0].second;
        const std::string name = m[1].str();
        const std::string kind = name == "b" ? "strong" : name == "i" ? "em" : name == "s" ? "del" : "code";
        if (name == "/") {
            // In "{b}bold {code}code{/}{b} still{/}" the first reset records "code:code". The {b}
            // after it matches the span still open and is skipped, and the last reset records
            // "strong:bold code still". A reset with nothing open records no span.
            if (!open.empty()) {
                spans.push_back(open.back().kind + ":" + open.back().text);
                open.pop_back();
            }
            after_reset = true;
        } else if (!(after_reset && !open.empty() && open.back().kind == kind)) {
            open.push_back({kind, ""});
            after_reset = false;
        }
    }
    std::sort(spans.begin(), spans.end());
    return spans;
}

TEST(MarkdownPeers, InlineSpansAgreeWithCmark)
{
    // Some samples hold markers that must stay text, such as "2 * 3 * 4", "*space *" and the
    // underscores of snake_case_name. For those, agreement means that both lists are empty.
    const char* samples[] = {
        "a **bold** b",
        "*it* and ~~gone~~",
        "run `ls -l` now",
        "* not a span",
        "*space *",
        "x **a** y *b* z `c`",
        "**bold `code` still**",
        "~~old **new**~~",
        "snake_case_name stays",
        "2 * 3 * 4",
        "`*not emphasis*`",
    };
    for (const char* sample : samples) {
        std::string line;
        // A fresh state for each sample, so no callout can carry over from one to the next.
        CalloutState callout = CalloutState::None;
        markdown_render_line(sample, callout, colour_roles(), 80, line);
        EXPECT_EQ(our_spans(tagged(line)), html_spans(cmark_html(sample))) << sample;
    }
}

// The kind of block cmark makes of one line: h1-h6, hr, li, or p.
std::string cmark_block(const std::string& line)
{
    const std::string html = cmark_html(line + "\n");
    std::smatch m;
    // The word boundary stops "p" from matching <pre>. Whatever the pattern does not name becomes
    // "other", which our_block never returns, so a sample of such a kind fails the comparison.
    if (std::regex_search(html, m, std::regex(R"(^<(h[1-6]|hr|ul|p)\b)")))
        return m[1] == "ul" ? "li" : m[1].str();
    return "other";
}

// The kind is inferred from what the line looks like once rendered, so this depends on the style
// tags and glyphs the renderer writes.
std::string our_block(const std::string& line)
{
    std::string out;
    CalloutState callout = CalloutState::None;
    markdown_render_line(line, callout, colour_roles(), 40, out);
    const std::string shown = tagged(out);
    const size_t start = shown.find_first_not_of(' ');
    // The tag is the same for all levels, so the level is counted in the source: "  ## indented"
    // has its marks from 2 to 4 and gives h2. The count needs some character after the marks,
    // which every heading sample has.
    if (start != std::string::npos && shown.compare(start, 9, "{heading}") == 0) {
        const size_t marks = line.find('#');
        return "h" + std::to_string(line.find_first_not_of('#', marks) - marks);
    }
    // Tested at the very start of the line, unlike a heading, because the renderer drops a rule's
    // indentation.
    if (shown.starts_with("{dim}\u2500"))
        return "hr";
    // The two glyphs cover items indented by up to three spaces. Four spaces give a third glyph
    // that is not looked for here, so a sample indented that far would read as "p".
    if (shown.find("\u2022 ") != std::string::npos || shown.find("\u25E6 ") != std::string::npos)
        return "li";
    return "p";
}

TEST(MarkdownPeers, LineKindsAgreeWithCmark)
{
    // Near misses stand beside the real forms: seven marks, a mark without a space, dashes
    // followed by text, and a dash glued to a word.
    const char* samples[] = {
        "# One", "## Two", "###### Six", "####### seven", "#tag", "---", "* * *", "___", "--- text",
        "- item", "* star", "+ plus", "-no", "plain words", "  ## indented",
    };
    for (const char* sample : samples)
        EXPECT_EQ(our_block(sample), cmark_block(sample)) << sample;
}

TEST(MarkdownPeers, TableAlignmentAndValidityAgreeWithCmark)
{
    struct Case {
        std::string source;
    };
    // Two separators hold a cell without a dash, "x" and "::", to see whether both sides refuse
    // the table. The aligned columns have three-letter headers over one-character cells, which
    // leaves the slack that the reading of the alignment below needs.
    const Case cases[] = {
        {"| aaa | bbb | ccc |\n|:--|:-:|--:|\n| 1 | 2 | 3 |"},
        {"| a | b |\n| -- | x |\n| 1 | 2 |"},
        {"| a | b |\n| :: | -- |"},
        {"| aaa |\n|---|\n| 1 |"},
    };
    for (const Case& c : cases) {
        const std::string html = cmark_html(c.source + "\n");
        const bool cmark_table = html.find("<table>") != std::string::npos;
        std::vector<std::string> cmark_aligns;
        // The raw string needs its own delimiter, since the pattern contains )" and would end a
        // plain R"( literal there. A <th> without an align attribute counts as left, the side our
        // tables use by default.
        const std::regex th(R"re(<th(?: align="(\w+)")?>)re");
        for (auto it = std::sregex_iterator(html.begin(), html.end(), th); it != std::sregex_iterator(); ++it)
            cmark_aligns.push_back((*it)[1].matched ? (*it)[1].str() : "left");

        // Plain roles keep escapes out of the lines, so a table's first bytes are its corner and
        // the spaces in a cell can be counted directly.
        MarkdownRenderer renderer = markdown_renderer_new(test::plain_roles(), 80);
        markdown_feed(renderer, c.source);
        markdown_finish(renderer);
        const bool our_table = renderer.lines.front().starts_with("\u256D");
        EXPECT_EQ(our_table, cmark_table) << c.source;
        if (!our_table || !cmark_table)
            continue;
        // Read each column's alignment from the first body row, whose cells are one character.
        const std::string& body = renderer.lines[3];
        // Row 3 is the first body row because the top border, the header and the line under it
        // come before it.
        std::vector<std::string> ours;
        const std::string header = renderer.lines[1];
        size_t pos = 0;
        for (size_t col = 0; col < cmark_aligns.size(); ++col) {
            // The bar is three bytes in UTF-8, hence the + 3. The bar that closes one cell opens
            // the next, so the search resumes at it.
            const size_t bar = body.find("\u2502", pos);
            const size_t next = body.find("\u2502", bar + 3);
            const std::string cell = body.substr(bar + 3, next - bar - 3);
            const size_t lead = cell.find_first_not_of(' ');
            const size_t trail = cell.size() - 1 - cell.find_last_not_of(' ');
            // In a column three wide with one space of padding, left gives 1 space before and 3
            // after, right 3 and 1, and centre 2 and 2. A column only as wide as its cell would
            // give 1 and 1 and read as centred whatever its alignment.
            ours.push_back(lead == 1 && trail > 1 ? "left" : trail == 1 && lead > 1 ? "right" : lead == trail ? "center" : "left");
            pos = next;
        }
        (void)header;
        EXPECT_EQ(ours, cmark_aligns) << c.source;
    }
}

// Pygments' token type of each character of each line.
std::vector<std::vector<std::string>> pygments_types(const std::vector<std::pair<std::string, std::string>>& lines)
{
    std::string input;
    // One row per sample, so a single Python process serves them all. The script splits at the
    // first tab only; the code may hold further tabs but no line feed.
    for (const auto& [lexer, code] : lines)
        input += lexer + "\t" + code + "\n";
    // Pygments ends its tokens with a line feed of its own, so the types are cut to the length of
    // the code. They count characters where our_classes counts bytes, which match only because the
    // samples are ASCII.
    const std::string script = R"(
import sys
from pygments.lexers import get_lexer_by_name
for row in sys.stdin.read().splitlines():
    name, code = row.split("\t", 1)
    types = []
    for kind, value in get_lexer_by_name(name).get_tokens(code):
        types.extend([str(kind)] * len(value))
    print(" ".join(types[:len(code)]))
)";
    const quarnel::test::ProgramOutput out = quarnel::test::run_python(script, input);
    EXPECT_EQ(out.exit_code, 0) << "python3-pygments missing? run scripts/setup-deps.sh --tests: " << out.err;
    std::vector<std::vector<std::string>> types;
    for (const std::string& line : quarnel::test::output_lines(out.out)) {
        std::vector<std::string> row;
        std::istringstream words(line);
        for (std::string word; words >> word;)
            row.push_back(word);
        types.push_back(std::move(row));
    }
    return types;
}

// Our class of each byte of a line: keyword, literal, comment or "-" for the base style.
std::vector<std::string> our_classes(const std::string& word, const std::string& code)
{
    const StyleRoles roles = colour_roles();
    HighlightState state;
    std::string out;
    // The language is dereferenced unchecked, so the word must be one the highlighter knows.
    highlight_code_line(code, *highlight_language_for_word(word), state, roles, {}, out);
    std::vector<std::string> classes;
    std::string current = "-";
    for (size_t pos = 0; pos < out.size();) {
        if (out[pos] == '\x1b') {
            const size_t end = out.find('m', pos);
            const std::string_view sequence = std::string_view(out).substr(pos, end - pos + 1);
            // An escape is compared whole with each role's sequence, and anything else, a reset
            // included, returns to "-". Escapes add no entry, so the result has one class per byte
            // of code.
            current = sequence == roles.keyword   ? "keyword"
                      : sequence == roles.literal ? "literal"
                      : sequence == roles.comment ? "comment"
                                                  : "-";
            pos = end + 1;
            continue;
        }
        classes.push_back(current);
        ++pos;
    }
    return classes;
}

// The check runs one way: what we colour must be of a matching type in Pygments, but what we leave
// in the base style is accepted. Built-in names and word operators, such as Python's "and" and
// "is", count as keywords.
bool agrees(const std::string& ours, const std::string& theirs)
{
    if (ours == "keyword")
        return theirs.starts_with("Token.Keyword") || theirs.starts_with("Token.Name.Builtin") ||
               theirs.starts_with("Token.Operator.Word");
    if (ours == "literal")
        return theirs.starts_with("Token.Literal");
    if (ours == "comment")
        return theirs.starts_with("Token.Comment");
    return true;
}

TEST(HighlightPeers, TokenClassesAgreeWithPygments)
{
    // (fence word, Pygments lexer, line)
    const std::vector<std::tuple<std::string, std::string, std::string>> samples = {
        {"python", "python", "def f(x): return x + 42  # answer"},
        {"python", "python", "if a is None and b: s = 'str' * 3"},
        {"rust", "rust", "pub fn main() { let v: u8 = 0x1F; } // done"},
        {"rust", "rust", "match c { 'x' => true, _ => false }"},
        {"js", "javascript", "const s = \"a\\\"b\"; return null; // x"},
        {"go", "go", "func f() { for i := range xs { return } } // c"},
        {"c", "c", "static int x = 10; /* note */ return x;"},
        {"sh", "bash", "for f in a b; do echo \"x\"; done # loop"},
        {"sql", "sql", "SELECT id FROM t WHERE x = 'y' -- note"},
        {"lua", "lua", "local function f() return nil end -- c"},
        {"ruby", "ruby", "def f; return nil unless x; end # c"},
        {"json", "json", "[true, null, 12, \"s\"]"},
    };
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& [word, lexer, code] : samples)
        lines.emplace_back(lexer, code);
    // The answers come back in the order of the samples and are matched by index alone, so the
    // size is asserted before any is read.
    const std::vector<std::vector<std::string>> theirs = pygments_types(lines);
    ASSERT_EQ(theirs.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto& [word, lexer, code] = samples[i];
        const std::vector<std::string> ours = our_classes(word, code);
        ASSERT_EQ(ours.size(), code.size()) << code;
        ASSERT_EQ(theirs[i].size(), code.size()) << code;
        // Since agrees() accepts "-" everywhere, a highlighter that coloured nothing would pass
        // the loop. Counting the styled bytes rules that out.
        size_t styled = 0;
        for (size_t pos = 0; pos < code.size(); ++pos) {
            styled += ours[pos] != "-";
            EXPECT_TRUE(agrees(ours[pos], theirs[i][pos]))
                << lexer << ": '" << code << "' at " << pos << " ('" << code[pos] << "'): ours " << ours[pos]
                << ", Pygments " << theirs[i][pos];
        }
        EXPECT_GT(styled, 0u) << code;
    }
}

} // namespace
} // namespace quarnel::render
