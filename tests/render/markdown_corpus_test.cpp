// The markdown renderer over the CommonMark 0.30 examples (goldmark's copy of CommonMark's
// examples) with cmark 0.30.2 as the oracle: each distinct line of the examples, rendered alone,
// is the same kind of block for both (heading, rule, bullet item, quote, paragraph), but for the
// forms this renderer leaves as they are on purpose. The whole corpus streamed in small pieces
// gives the lines it gives whole, and none holds an escape with colour off. The pipe tables of
// goldmark's table examples are tables where cmark-gfm makes them so, with as many columns. Peers come from scripts/setup-deps.sh; a missing one fails the test.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "render/markdown.h"
#include "render/pipe_table.h"
#include "style_fixture.h"
#include "tests/support/run_program.h"

namespace quarnel::render {
namespace {

using test::colour_roles;
using test::tagged;

constexpr const char* SPEC_EXAMPLES = "/usr/share/gocode/src/github.com/yuin/goldmark/_test/spec.json";
constexpr const char* TABLE_EXAMPLES = "/usr/share/gocode/src/github.com/yuin/goldmark/extension/_test/table.txt";

std::string unhex(std::string_view hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// Every distinct non-blank line of the examples with the kind cmark gives it rendered alone
// (h1-h6, hr, li, quote, p, or the tag it made of anything else), hex-encoded line first.
const std::vector<std::pair<std::string, std::string>>& corpus_kinds()
{
    static const std::vector<std::pair<std::string, std::string>> kinds = [] {
        const quarnel::test::ProgramOutput out = quarnel::test::run_python(
            "import json, re, subprocess, sys\n"
            "seen = []\n"
            "for example in json.load(open(sys.argv[1] if len(sys.argv) > 1 else '" +
                std::string(SPEC_EXAMPLES) +
                "')):\n"
                "    for line in example['markdown'].split('\\n'):\n"
                "        if line.strip() and line not in seen:\n"
                "            seen.append(line)\n"
                "for line in seen:\n"
                "    html = subprocess.run(['/usr/bin/cmark'], input=(line + '\\n').encode(), capture_output=True, "
                "check=True).stdout.decode()\n"
                "    m = re.match(r'<(h[1-6]|hr|ul|ol|blockquote|p|pre|table)\\b', html)\n"
                "    kind = {'ul': 'li', 'blockquote': 'quote'}.get(m.group(1), m.group(1)) if m else 'other'\n"
                "    print(line.encode().hex() + ' ' + kind)\n",
            "");
        EXPECT_EQ(out.exit_code, 0) << "cmark or the examples missing? run scripts/setup-deps.sh --tests: " << out.err;
        std::vector<std::pair<std::string, std::string>> made;
        for (const std::string& row : split_lines(out.out)) {
            const size_t space = row.find(' ');
            if (space != std::string::npos)
                made.emplace_back(unhex(row.substr(0, space)), row.substr(space + 1));
        }
        return made;
    }();
    return kinds;
}

std::string our_kind(const std::string& line)
{
    std::string out;
    CalloutState callout = CalloutState::None;
    markdown_render_line(line, callout, colour_roles(), 60, out);
    std::string shown = tagged(out);
    shown.erase(0, shown.find_first_not_of(' '));
    if (shown.starts_with("{heading}")) {
        const size_t marks = line.find('#');
        const size_t after = line.find_first_not_of('#', marks);
        return "h" + std::to_string((after == std::string::npos ? line.size() : after) - marks);
    }
    if (shown.starts_with("{dim}\u2500"))
        return "hr";
    if (shown.starts_with("\u2502") || shown.starts_with("{dim}\u2502") || shown.starts_with("{heading}\u2502"))
        return "quote";
    if (shown.find("\u2022 ") != std::string::npos || shown.find("\u25E6 ") != std::string::npos ||
        shown.find("\u25CF ") != std::string::npos || shown.find("\u25CB ") != std::string::npos)
        return "li";
    return "p";
}

// The forms left as they are on purpose: an answer is not a document, so indented code, HTML
// blocks, link definitions, ordered items (kept with their own numbers) and rules written with
// tabs are shown as the model wrote them; a lone "-" is a dash, not an empty item.
bool intended_difference(const std::string& line, const std::string& cmark)
{
    const size_t body = line.find_first_not_of(' ');
    if (line.starts_with("    ") || line.find('\t') < line.find_first_not_of(" \t"))
        return true; // indented code
    if (std::regex_search(line, std::regex(R"(^ {0,3}[-*+]\t)")))
        return true; // a bullet followed by a tab: tab indentation of the item's text
    if (cmark == "other" && body != std::string::npos && line[body] == '<')
        return true; // HTML block
    if (cmark == "other" && std::regex_search(line, std::regex(R"(^ {0,3}\[[^\]]+\]:)")))
        return true; // link definition
    if (cmark == "ol" || std::regex_search(line, std::regex(R"(^ {0,3}\d{1,9}[.)]( |$))")))
        return true; // ordered item
    if (line.find('\t') != std::string::npos && cmark == "hr")
        return true; // a rule written with tabs
    const std::string trimmed = line.substr(body == std::string::npos ? 0 : body);
    if (trimmed == "-" || trimmed == "*" || trimmed == "+")
        return true; // a lone bullet
    return false;
}

TEST(MarkdownCorpus, EachLineIsTheKindOfBlockCmarkMakesOfIt)
{
    const auto& kinds = corpus_kinds();
    ASSERT_GT(kinds.size(), 500u) << "the examples did not load";
    std::map<std::string, int> compared;
    for (const auto& [line, cmark] : kinds) {
        if (cmark != "p" && cmark != "li" && cmark != "quote" && cmark != "hr" && !cmark.starts_with("h"))
            continue; // a kind this renderer has no line form of (code, tables, HTML)
        if (intended_difference(line, cmark))
            continue;
        ++compared[cmark];
        EXPECT_EQ(our_kind(line), cmark) << "line: \"" << line << "\"";
    }
    // Every kind was met often enough to mean something.
    for (const char* kind : {"p", "li", "quote", "hr", "h1", "h2"})
        EXPECT_GE(compared[kind], 3) << kind;
}

// The whole corpus, as one answer streamed in pieces of 1 to 7 bytes, gives the lines it gives
// fed whole; with colour off no line holds an escape.
TEST(MarkdownCorpus, StreamedInSmallPiecesItGivesTheWholeTextsLines)
{
    const auto& kinds = corpus_kinds();
    ASSERT_FALSE(kinds.empty());
    std::string corpus;
    for (const auto& [line, kind] : kinds)
        corpus += line + "\n";
    const auto render = [&](const StyleRoles& roles, size_t piece_seed) {
        MarkdownRenderer renderer = markdown_renderer_new(roles, 80);
        size_t at = 0;
        size_t step = piece_seed;
        while (at < corpus.size()) {
            const size_t piece = piece_seed == 0 ? corpus.size() : 1 + step % 7;
            markdown_feed(renderer, std::string_view(corpus).substr(at, piece));
            at += piece;
            step = step * 31 + 17;
        }
        markdown_finish(renderer);
        return renderer.lines;
    };
    const std::vector<std::string> whole = render(colour_roles(), 0);
    for (const size_t seed : {1u, 5u, 11u}) {
        const std::vector<std::string> pieces = render(colour_roles(), seed);
        ASSERT_EQ(pieces.size(), whole.size()) << "seed " << seed;
        for (size_t i = 0; i < whole.size(); ++i)
            ASSERT_EQ(pieces[i], whole[i]) << "seed " << seed << ", line " << i;
    }
    for (const std::string& line : render(test::plain_roles(), 3))
        ASSERT_EQ(line.find('\x1b'), std::string::npos) << line;
}

// goldmark's table examples: the rows beginning with "|" of each example, taken as a table or not
// as cmark-gfm does, with its column count (alignment is checked against cmark-gfm beside the
// line kinds).
TEST(MarkdownCorpus, GoldmarksTablesAreTablesWhereCmarkGfmMakesThem)
{
    const quarnel::test::ProgramOutput out = quarnel::test::run_python(
        "import re, subprocess, sys\n"
        "text = open('" + std::string(TABLE_EXAMPLES) + "').read()\n"
        "for block in re.split(r'^//= [= ]*//$', text, flags=re.M):\n"
        "    parts = re.split(r'^//- [- ]*//$', block, flags=re.M)\n"
        "    if len(parts) < 3:\n"
        "        continue\n"
        "    rows = [l for l in parts[1].strip('\\n').split('\\n') if l.startswith('|')]\n"
        "    if len(rows) < 2:\n"
        "        continue\n"
        "    md = '\\n'.join(rows) + '\\n'\n"
        "    html = subprocess.run(['/usr/bin/cmark-gfm', '-e', 'table'], input=md.encode(), capture_output=True, "
        "check=True).stdout.decode()\n"
        "    head = html.split('</thead>')[0] if '<table>' in html else ''\n"
        "    aligns = re.findall(r'<th(?: align=\"(\\w+)\")?>', head)\n"
        "    print(md.encode().hex() + ' ' + ('table' if head else 'none') + ' ' + ','.join(a or 'left' for a in aligns))\n",
        "");
    ASSERT_EQ(out.exit_code, 0) << "cmark-gfm or the examples missing? run scripts/setup-deps.sh --tests: " << out.err;
    size_t checked = 0;
    for (const std::string& row : split_lines(out.out)) {
        const std::vector<std::string> parts = [&] {
            std::vector<std::string> p;
            std::istringstream in(row);
            for (std::string word; in >> word;)
                p.push_back(word);
            return p;
        }();
        if (parts.size() < 2)
            continue;
        const std::string source = unhex(parts[0]);
        const std::vector<std::string> rows = split_lines(source);
        const bool cmark_table = parts[1] == "table";
        std::vector<std::string> cmark_aligns;
        if (parts.size() > 2)
            for (size_t at = 0; at <= parts[2].size();) {
                const size_t comma = parts[2].find(',', at);
                cmark_aligns.push_back(parts[2].substr(at, comma == std::string::npos ? std::string::npos : comma - at));
                if (comma == std::string::npos)
                    break;
                at = comma + 1;
            }
        MarkdownRenderer renderer = markdown_renderer_new(test::plain_roles(), 200);
        markdown_feed(renderer, source);
        markdown_finish(renderer);
        const bool ours = !renderer.lines.empty() && renderer.lines.front().starts_with("\u256D");
        // Intended difference: a separator row with another cell count than the header's still
        // makes a table here, of the larger count, the shorter rows padded; cmark-gfm makes none.
        const size_t header_cells = table_split_row(rows[0]).size();
        const size_t separator_cells = table_split_row(rows[1]).size();
        if (!cmark_table && header_cells != separator_cells) {
            EXPECT_TRUE(ours) << source;
            continue;
        }
        EXPECT_EQ(ours, cmark_table) << source;
        if (ours && cmark_table) {
            // The top border has one junction between each two columns.
            size_t junctions = 0;
            for (size_t at = renderer.lines.front().find("\u252C"); at != std::string::npos;
                 at = renderer.lines.front().find("\u252C", at + 1))
                ++junctions;
            EXPECT_EQ(junctions + 1, cmark_aligns.size()) << source;
        }
        ++checked;
    }
    EXPECT_GE(checked, 3u) << out.out;
}

} // namespace
} // namespace quarnel::render
