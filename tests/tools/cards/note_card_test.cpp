// Note cards: the chart grammar, the fallback of a failed chart, the problem list, and the SVG
// check of inline pictures.
#include "tools/cards/note_card.h"
#include "tools/cards/svg_check.h"

#include "text/base64.h"

#include <gtest/gtest.h>

namespace quarnel::tools {
namespace {

// Folds both outcomes into one string, so a table can hold `ok` beside the exact error texts.
std::string note_card_problem_of(std::string_view body)
{
    std::variant<ChartCard, std::string> parsed = parse_chart_card(body);
    const std::string* error = std::get_if<std::string>(&parsed);
    return error ? *error : "ok";
}

TEST(NoteCard, ChartGrammar)
{
    struct ChartCase {
        // Views are enough here because the cases are string literals, which outlive the table.
        std::string_view body;
        std::string_view result;
    };
    // Rows are numbered from 1 after the kind line. An outer pipe is dropped before the cells are
    // split: ` | 3` leaves the single cell `3` and fails for its shape, while `| | 3` leaves an
    // empty label and `3`. For progress, `2 | 4` reads as part and whole. Eight rows pass and nine
    // fail, but in the last case the bad number in row 1 is reported ahead of the row count.
    const std::vector<ChartCase> cases = {
        {"\n  \n", "the fence is empty"},
        {"pie\na | 1", "unknown kind `pie`: the first line is `bar`, `progress`, `compare` or `timeline`, then an "
                       "optional title"},
        {"progress\ntests | 7/5", "row 1: the part must not exceed a whole above zero"},
        {"progress\ntests | 0/0", "row 1: the part must not exceed a whole above zero"},
        {"progress\ntests | 140%", "row 1: the part must not exceed a whole above zero"},
        {"progress\ntests | 5/5", "ok"},
        {"progress\ntests | 7", "row 1: `7` is neither `3/5` nor `40%`"},
        {"progress\ntests | 2 | 4", "ok"},
        {"bar\na | -3", "row 1: `-3` is not a number (write 12, 3.5, 40% or 120ms; no sign, no comma)"},
        {"bar\na | 1,5", "row 1: `1,5` is not a number (write 12, 3.5, 40% or 120ms; no sign, no comma)"},
        {"bar\na | 1e5", "row 1: `1e5` is not a number (write 12, 3.5, 40% or 120ms; no sign, no comma)"},
        {"bar\n| | 3", "row 1: the label is empty"},
        {"bar\n | 3", "row 1: expected `label | number`"},
        {"bar\na", "row 1: expected `label | number`"},
        {"compare\na | 1", "row 1: expected `label | before | after`"},
        {"timeline\nship | x | maybe", "row 1: unknown state `maybe`: done, now, todo or fail"},
        {"timeline\na | b | c | d", "row 1: expected `label`, `label | note` or `label | note | done/now/todo/fail`"},
        {"bar Title", "no rows under the first line"},
        {"bar\na|1\nb|1\nc|1\nd|1\ne|1\nf|1\ng|1\nh|1", "ok"},
        {"bar\na|1\nb|1\nc|1\nd|1\ne|1\nf|1\ng|1\nh|1\ni|1", "more than 8 rows"},
        {"bar\na|x\nb|1\nc|1\nd|1\ne|1\nf|1\ng|1\nh|1\ni|1", "row 1: `x` is not a number (write 12, 3.5, 40% or "
                                                            "120ms; no sign, no comma)"},
    };
    for (const ChartCase& c : cases)
        EXPECT_EQ(note_card_problem_of(c.body), c.result) << c.body;
}

TEST(NoteCard, ParsedCardsHoldTheirRows)
{
    // The kind is read without regard to case and may end in a colon. The first row has outer
    // pipes, the second a unit after a space, and the third a space that groups thousands.
    std::variant<ChartCard, std::string> bar = parse_chart_card("BAR: Sales\n| a | 12 |\nb | 3.5 s\nc | 1 000");
    // The streamed std::get runs only when the assertion fails, when the variant does hold the
    // string; otherwise it would throw.
    ASSERT_TRUE(std::holds_alternative<ChartCard>(bar)) << std::get<std::string>(bar);
    const ChartCard& card = std::get<ChartCard>(bar);
    EXPECT_EQ(card.kind, ChartKind::Bar);
    EXPECT_EQ(card.title, "Sales");
    ASSERT_EQ(card.rows.size(), 3u);
    EXPECT_EQ(card.rows[0].first, 12);
    // Exact comparison is fine, as 3.5 has an exact binary form.
    EXPECT_EQ(card.rows[1].first, 3.5);
    EXPECT_EQ(card.rows[1].shown, "3.5 s");
    EXPECT_EQ(card.rows[2].first, 1000);

    std::variant<ChartCard, std::string> timeline =
        parse_chart_card("timeline Plan\nplan\nbuild | now\nship | after review\nship | after review | СБОЙ");
    ASSERT_TRUE(std::holds_alternative<ChartCard>(timeline));
    const std::vector<ChartRow>& rows = std::get<ChartCard>(timeline).rows;
    EXPECT_EQ(rows[0].state, TimelineState::Todo);
    EXPECT_EQ(rows[1].state, TimelineState::Now);
    EXPECT_EQ(rows[2].state, TimelineState::Todo);
    EXPECT_EQ(rows[2].shown, "after review");
    EXPECT_EQ(rows[3].state, TimelineState::Fail);

    std::variant<ChartCard, std::string> compare = parse_chart_card("compare\nlatency | 120ms | 80ms");
    ASSERT_TRUE(std::holds_alternative<ChartCard>(compare));
    EXPECT_EQ(std::get<ChartCard>(compare).rows[0].shown, "120ms → 80ms");
}

TEST(NoteCard, FallbackIsATableOrATextFence)
{
    // The first line becomes the table's header with an empty second cell, and the blank line
    // between the rows is skipped.
    EXPECT_EQ(chart_fallback_text({"pie", "a | 1", "", "b | 2"}), "| pie | |\n|---|---|\n| a | 1 |\n| b | 2 |");
    // `b` has one cell where `a | 1` has two, so no table can be formed and the lines are kept as
    // they were in a text fence.
    EXPECT_EQ(chart_fallback_text({"pie", "a | 1", "b"}), "```text\npie\na | 1\nb\n```");
    EXPECT_EQ(chart_fallback_text({"x|y"}), "```text\nx|y\n```");
}

TEST(NoteCard, BlocksAndInfoWords)
{
    // The blocks are `a` without its CR, the indented chart fence, `b`, and a fence that the
    // text's end leaves open.
    const std::vector<MarkdownBlock> blocks = split_fence_blocks("a\r\n  ```Chart x\nbar\n```  end\nb\n```open\nrest\n");
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(std::get<std::string>(blocks[0]), "a");
    const MarkdownFence& chart = std::get<MarkdownFence>(blocks[1]);
    EXPECT_EQ(fence_info_word(chart.opening), "Chart");
    EXPECT_EQ(chart.body, std::vector<std::string>{"bar"});
    // A closing line may carry words after the backticks, and they are kept with it.
    EXPECT_EQ(chart.closing, "```  end");
    // A missing closing line is told apart from an empty one by nullopt.
    EXPECT_EQ(std::get<MarkdownFence>(blocks[3]).closing, std::nullopt);
    EXPECT_EQ(fence_info_word("```"), "");
}

std::string note_card_svg_uri_base64(std::string_view svg)
{
    std::string out = "data:image/svg+xml;base64,";
    // The encoder appends to its first argument, so the URI's prefix must already be in place.
    text::base64_encode(out, svg);
    return out;
}

TEST(NoteCard, ProblemListOrderAndTexts)
{
    const std::string bad_image = "![pic](https://example.com/a.svg)";
    const std::string text = bad_image + "\nText with ![inline](https://x) image.\n```chart\n\n```\n```mermaid\n\n```\n"
                                         "```chart\npie\na | 1\n```\n![ok](" +
                             note_card_svg_uri_base64("<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>") + ")\n";
    // Problems are grouped by kind, charts, then images, then mermaid, so the image that opens the
    // text comes third. Each kind counts from 1. The picture in the middle of a sentence is not
    // counted, and the valid inline SVG reports nothing.
    EXPECT_EQ(notecard_problems(text),
              (std::vector<std::string>{
                  "chart 1 is not drawn (the fence is empty); it stays as a table",
                  "chart 2 is not drawn (unknown kind `pie`: the first line is `bar`, `progress`, `compare` or "
                  "`timeline`, then an optional title); it stays as a table",
                  "image 1 is dropped: not an inline `data:image/svg+xml` URI",
                  "mermaid 1 is dropped: it is empty"}));
    // 32754 counted bytes: the line and its line break.
    const std::string body(32754 - 1, 'x');
    // With both fence lines the text is 11 + 32753 + 4 = 32768 bytes, exactly 32 KiB. One more `x`
    // below goes over.
    EXPECT_EQ(notecard_problems("```mermaid\n" + body + "\n```"), std::vector<std::string>{});
    EXPECT_EQ(notecard_problems("```mermaid\n" + body + "x\n```"),
              std::vector<std::string>{"mermaid 1 is dropped: over 32 KiB"});
    // A chart whose fence is still open at the end is not reported as a problem.
    EXPECT_EQ(notecard_problems("```chart\nbar\na | 1"), std::vector<std::string>{});
}

TEST(SvgCheck, DataUriReader)
{
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>";
    EXPECT_EQ(std::get<std::string>(read_svg_data_uri(note_card_svg_uri_base64(svg))), svg);
    EXPECT_EQ(std::get<std::string>(read_svg_data_uri("data:image/svg+xml,%3Csvg%3E%3C/svg%3E")), "<svg></svg>");
    const auto problem = [](std::string_view target) {
        std::variant<std::string, SvgProblem> read = read_svg_data_uri(target);
        return std::holds_alternative<SvgProblem>(read) ? svg_problem_text(std::get<SvgProblem>(read)) : "ok";
    };
    // Without a comma there is no payload, so this is no data URI at all, whereas a bad payload
    // gets the decoding message.
    EXPECT_EQ(problem("data:image/svg+xml;base64"), "not an inline `data:image/svg+xml` URI");
    EXPECT_EQ(problem("https://example.com/a.svg"), "not an inline `data:image/svg+xml` URI");
    EXPECT_EQ(problem("data:image/svg+xml,%zz"), "the URI's payload does not decode");
    EXPECT_EQ(problem("data:image/svg+xml,%4"), "the URI's payload does not decode");
    // The payload is valid base64; the parameter is at fault. It must be exactly `;base64`, with
    // no extra letter and no space.
    EXPECT_EQ(problem("data:image/svg+xml;base64x,PHN2Zz4="), "the URI's payload does not decode");
    EXPECT_EQ(problem("data:image/svg+xml; base64,PHN2Zz4="), "the URI's payload does not decode");
    // An empty payload decodes well and is refused afterwards, as an empty SVG.
    EXPECT_EQ(problem("data:image/svg+xml,"), "the SVG is empty");
    // One base64 character carries 6 bits, too few for a byte.
    EXPECT_EQ(problem("data:image/svg+xml;base64,P"), "the URI's payload does not decode");
    // The final `=` may be left out.
    EXPECT_EQ(base64_decode("PHN2Zz4"), "<svg>");
    // The URL-safe alphabet is read too: `-`, `_` and `8` are 62, 63 and 60, whose bits give the
    // bytes fb and ff.
    EXPECT_EQ(base64_decode("-_8="), std::string("\xfb\xff", 2));
    EXPECT_EQ(base64_decode("a b"), std::nullopt);
}

TEST(SvgCheck, Checks)
{
    const auto check = [](std::string_view svg) {
        const std::optional<SvgProblem> problem = check_inline_svg(svg);
        return problem ? svg_problem_text(*problem) : "ok";
    };
    // The tag is left open so that a case can add attributes before closing it.
    const std::string ns = "<svg xmlns=\"http://www.w3.org/2000/svg\"";
    struct SvgCase {
        // Owned strings, since most cases are joined from ns at run time and a view of such a
        // temporary would dangle.
        std::string svg;
        std::string result;
    };
    const std::vector<SvgCase> cases = {
        {ns + "></svg>", "ok"},
        {"<?xml version=\"1.0\"?>\n<!-- c -->\n" + ns + "></svg>", "ok"},
        {"<!-- open " + ns + "></svg>", "an XML prolog or comment is not closed"},
        {"<SVG width=\"10\"></SVG>", "ok"},
        {"<svg/></svg>", "the root element is not `<svg>`"},
        {"<div></div>", "the root element is not `<svg>`"},
        {ns + ">", "`</svg>` is missing"},
        {ns + "><!-- <script --></svg>", "`<script` is not allowed"},
        {ns + "><use href=\"#a\"/></svg>", "`<use` is not allowed"},
        {ns + "><a href=\"http://x\"/></svg>", "`http://` is not allowed"},
        {ns + "><rect onclick=\"x()\"/></svg>", "`on…= event handler` is not allowed"},
        {ns + "><text>press onX = 1</text></svg>", "`on…= event handler` is not allowed"},
        {ns + "><rect fill=\"url(#g)\"/></svg>", "ok"},
        {ns + "><rect fill=\"url(#)\"/></svg>", "`href or url() that is not `#id`` is not allowed"},
        {ns + "><rect fill=\"url(a.png)\"/></svg>", "`href or url() that is not `#id`` is not allowed"},
        {ns + " width=\"3000\"></svg>", "the SVG declares a side over 2400"},
        {ns + " width=\"2400.5\"></svg>", "the SVG declares a side over 2400"},
        {ns + " width=\"100%\" viewBox=\"0 0 3000 10\"></svg>", "the SVG declares a side over 2400"},
        {ns + " width=\"10\" height=\"10px\" viewBox=\"0 0 3000 3000\"></svg>", "ok"},
        {"<svg <rect width=\"3000\"/></svg>", "the SVG declares a side over 2400"},
        {"", "the SVG is empty"},
    };
    for (const SvgCase& c : cases)
        EXPECT_EQ(check(c.svg), c.result) << c.svg;
    std::string exact = ns + ">";
    // The 6 is the length of `</svg>`. The opening tag takes 40 bytes, so 65490 spaces bring the
    // total to 65536, the largest size allowed.
    exact += std::string(65536 - exact.size() - 6, ' ') + "</svg>";
    ASSERT_EQ(exact.size(), 65536u);
    EXPECT_EQ(check(exact), "ok");
    EXPECT_EQ(check(exact + "x"), "the SVG is over 64 KiB");
}

} // namespace
} // namespace quarnel::tools
