// The streaming markdown renderer: line cutting, fences, tables, the line kinds and the preview.

#include "render/markdown.h"

#include <gtest/gtest.h>

#include "state/lang/lang.h"
#include "style_fixture.h"

namespace quarnel::render {
namespace {

using test::colour_roles;
using test::tagged;
using Lines = std::vector<std::string>;

// The whole text fed at once, then finished; the lines tagged.
Lines render(std::string_view text, uint64_t width = 60, const StyleRoles& roles = colour_roles())
{
    MarkdownRenderer renderer = markdown_renderer_new(roles, width);
    markdown_feed(renderer, text);
    // Finishing is what brings out a last line without a line feed and a table still being
    // gathered.
    markdown_finish(renderer);
    Lines out;
    for (const std::string& line : renderer.lines)
        out.push_back(tagged(line));
    return out;
}

// Goes straight to the line renderer, without a MarkdownRenderer, so no fence or table is open
// around the line and no callout comes before it.
std::string line_of(std::string_view source, uint64_t width = 60)
{
    CalloutState callout = CalloutState::None;
    std::string out;
    markdown_render_line(source, callout, colour_roles(), width, out);
    return tagged(out);
}

TEST(MarkdownFeed, LinesAreRenderedAtTheirLineFeed)
{
    // The line "abc" arrives in two pieces and appears only once its line feed does. The "d"
    // behind that line feed waits in pending.
    MarkdownRenderer renderer = markdown_renderer_new(colour_roles(), 40);
    markdown_feed(renderer, "ab");
    EXPECT_TRUE(renderer.lines.empty());
    markdown_feed(renderer, "c\nd");
    EXPECT_EQ(renderer.lines, (Lines{"abc"}));
    EXPECT_EQ(renderer.pending, "d");
    // Feeding only marks the preview as out of date; it is rendered when a refresh asks for it.
    EXPECT_TRUE(renderer.preview_stale);
    markdown_refresh_preview(renderer);
    EXPECT_EQ(renderer.preview, "d");
    EXPECT_FALSE(renderer.preview_stale);
    // The unfinished "d" becomes an ordinary line, and its preview must go, or the text would show
    // twice.
    markdown_finish(renderer);
    EXPECT_EQ(renderer.lines, (Lines{"abc", "d"}));
    EXPECT_TRUE(renderer.preview.empty());
}

// Finished lines stay for the whole session (a long answer keeps thousands): none keeps the
// room reserved while it was rendered.
TEST(MarkdownFeed, FinishedLinesKeepNoSpareRoom)
{
    MarkdownRenderer renderer = markdown_renderer_new(colour_roles(), 80);
    markdown_feed(renderer, "answer line 12345 of the long transcript\n**bold** and `code` in a line\n");
    // Fence and table lines are included beside plain text because they are built in other ways
    // than a paragraph is.
    markdown_feed(renderer, "```\nint main() { return 0; }\n```\n| a | b |\n|---|---|\n| 1 | 2 |\n");
    markdown_finish(renderer);
    ASSERT_GE(renderer.lines.size(), 4u);
    // In libstdc++ a string has room for 15 bytes even when empty, so shorter lines are measured
    // against 15. The further 8 allow for rounding: a 40-byte line may hold 48, a 3-byte one 23.
    for (const std::string& line : renderer.lines)
        EXPECT_LE(line.capacity(), std::max<size_t>(line.size(), 15) + 8) << tagged(line);
}

TEST(MarkdownFeed, CrLfLinesAndAFinalLineFeed)
{
    // The carriage return is dropped with the line feed, and a final line feed adds no empty line
    // at the end.
    EXPECT_EQ(render("a\r\nb\r\n"), (Lines{"a", "b"}));
    MarkdownRenderer renderer = markdown_renderer_new(colour_roles(), 40);
    markdown_feed(renderer, "x\n");
    EXPECT_TRUE(renderer.pending.empty());
    markdown_finish(renderer);
    EXPECT_EQ(renderer.lines, (Lines{"x"}));
}

TEST(MarkdownFeed, FragmentsSplitAnywhereGiveTheSameLines)
{
    // The check mark and the arrow take three bytes each, so pieces of one or two bytes cut
    // through them, as well as through the fence marks and the callout tag. The last line has no
    // line feed and depends on finishing.
    const std::string text = "# Title\n\n- **a** item\n| h | i |\n|---|---|\n| 1 | 2 |\n```py\nx = 1 # c\n```\n"
                             "> [!recap] done\n> \u2713 Found: x \u2192 Next: y\ntail";
    const Lines whole = render(text);
    for (size_t cut = 1; cut < 5; ++cut) {
        MarkdownRenderer renderer = markdown_renderer_new(colour_roles(), 60);
        // substr stops at the end of the text, so the last piece may be shorter than the cut.
        for (size_t pos = 0; pos < text.size(); pos += cut)
            markdown_feed(renderer, std::string_view(text).substr(pos, cut));
        markdown_finish(renderer);
        Lines got;
        for (const std::string& line : renderer.lines)
            got.push_back(tagged(line));
        EXPECT_EQ(got, whole) << "pieces of " << cut;
    }
}

TEST(MarkdownFences, BordersLanguageAndClosing)
{
    // The border takes the fence's word as its title. Inside the line the code style is opened
    // again after each coloured token, since a reset ends that too.
    EXPECT_EQ(render("```json\n{\"a\": true}\n```\n"),
              (Lines{"{dim}\u256D\u2500 json \u2500\u2500\u2500{/}",
                     "{dim}\u2502 {/}{code}{{literal}\"a\"{/}{code}: {keyword}true{/}{code}}{/}",
                     "{dim}\u2570\u2500\u2500\u2500{/}"}));
    // Inside a fence a table row and a heading stay code. The second fence line closes the block
    // even though a word follows it; were it taken as a new opening, "after" would be shown as
    // code.
    EXPECT_EQ(render("  ```\n| a | b |\n# not heading\n```rust trailing\nafter"),
              (Lines{"{dim}\u256D\u2500\u2500\u2500{/}", "{dim}\u2502 {/}{code}| a | b |{/}",
                     "{dim}\u2502 {/}{code}# not heading{/}", "{dim}\u2570\u2500\u2500\u2500{/}", "after"}));
    // An unknown language: the lines in the code style only; tildes open no fence.
    EXPECT_EQ(render("```{.x}\n**a**\n```\n~~~\n"),
              (Lines{"{dim}\u256D\u2500 {.x} \u2500\u2500\u2500{/}", "{dim}\u2502 {/}{code}**a**{/}",
                     "{dim}\u2570\u2500\u2500\u2500{/}", "~~~"}));
}

TEST(MarkdownFences, StateCarriesAcrossLinesAndEndsWithTheFence)
{
    // The string opened by the triple quote is still a literal on the next line. Once the fence
    // has closed, the same quotes are plain text, so the highlighter's state must not outlive the
    // block.
    EXPECT_EQ(render("```python\ns = \"\"\"a\nb\"\"\"\n```\n\"\"\"x\n"),
              (Lines{"{dim}\u256D\u2500 python \u2500\u2500\u2500{/}",
                     "{dim}\u2502 {/}{code}s = {literal}\"\"\"a{/}{code}{/}",
                     "{dim}\u2502 {/}{code}{literal}b\"\"\"{/}{code}{/}", "{dim}\u2570\u2500\u2500\u2500{/}",
                     "\"\"\"x"}));
}

TEST(MarkdownTables, GatheredRowsFlushBeforeTheNextLine)
{
    // "after" is the first line that is not a row, so it is what ends the table. The five lines of
    // the box must come out before it, in the order of the source.
    const Lines got = render("| a |\n|---|\n| 1 |\nafter\n", 40, test::plain_roles());
    EXPECT_EQ(got, (Lines{"\u256D\u2500\u2500\u2500\u256E", "\u2502 a \u2502", "\u251C\u2500\u2500\u2500\u2524",
                          "\u2502 1 \u2502", "\u2570\u2500\u2500\u2500\u256F", "after"}));
    // At the end of the stream the table is rendered by finishing.
    EXPECT_EQ(render("| a |\n|---|", 40, test::plain_roles()).size(), 3u);
    // Rows without a separator are ordinary lines; a single bar and text is no row.
    EXPECT_EQ(render("| a | b |\n| c | d |\n|x\n"), (Lines{"| a | b |", "| c | d |", "|x"}));
}

// The expected text of a rule of the given number of cells. The dash is three bytes long, so it is
// appended once per cell instead of filling a string with one char.
std::string rule(int cells)
{
    std::string s = "{dim}";
    for (int i = 0; i < cells; ++i)
        s += "\u2500";
    return s + "{/}";
}

TEST(MarkdownLines, HeadingsListsAndParagraphs)
{
    struct Case {
        std::string_view source;
        std::string_view shown;
    };
    // The glyph follows the indentation: one form for none or one space, another for two, a third
    // for four. A tab is written as four spaces yet keeps the first glyph. An escape byte in the
    // source is shown as ^[, because passed through, this one would clear the terminal's screen.
    const Case cases[] = {
        {"## Two *it*", "{heading}Two {i}it{/}{/}"},
        {"###", "{heading}{/}"},
        {"####### seven", "####### seven"},
        {"#tag", "#tag"},
        {"  # indented", "  {heading}indented{/}"},
        {"--- text", "--- text"},
        {"- item", "\u2022 item"},
        {" * one", " \u2022 one"},
        {"  + two", "  \u25E6 two"},
        {"    - four", "    \u25AA four"},
        {"\t- tab", "    \u2022 tab"},
        {"- [x] done", "\u2022 \u25CF done"},
        {"- [ ] open", "\u2022 \u25CB open"},
        {"-no", "-no"},
        {"1. numbered", "1. numbered"},
        {"   ", "   "},
        {"", ""},
        {"a\x1b[2Jb", "a^[[2Jb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(line_of(c.source), c.shown) << c.source;
}

TEST(MarkdownLines, RulesTakeTheWidthUpTo80)
{
    // A rule is as wide as the screen but at most 80 cells: width 30 gives 30 and width 200 gives
    // 80. "* * *" also begins like a list item and must still be a rule, while "- -" has only two
    // marks and is an item.
    EXPECT_EQ(line_of("---", 30), rule(30));
    EXPECT_EQ(line_of("* * *", 200), rule(80));
    EXPECT_EQ(line_of("  ___  ", 10), rule(10)); // the indentation is not written
    EXPECT_EQ(line_of("- -", 10), "\u2022 -");
}

TEST(MarkdownLines, AgentLabels)
{
    struct Case {
        std::string_view source;
        std::string_view shown;
    };
    // Labels count in capitals only. The words after GOAL: choose its colour, and "done" must end
    // there: "done now" gets the added style, "doneish" the neutral one. Text after RESULT: is not
    // parsed for emphasis, so its asterisks stay, and "RESULT:x" gains the missing space.
    const Case cases[] = {
        {"RESULT:", "{b}{added}RESULT:{/}"},
        {"RESULT: **as is**", "{b}{added}RESULT:{/} {heading}**as is**{/}"},
        {"HYPOTHESIS: x", "{b}{warn}HYPOTHESIS:{/} {heading}x{/}"},
        {"GOAL: done now", "{b}{added}GOAL:{/} {heading}done now{/}"},
        {"GOAL: doneish", "{b}{heading}GOAL:{/} {heading}doneish{/}"},
        {"GOAL: blocked by x", "{b}{error}GOAL:{/} {heading}blocked by x{/}"},
        {"CHECK: make test", "{b}{heading}CHECK:{/} {code}make test{/}"},
        {"ULTRA: done", "{b}{added}ULTRA:{/} {added}done{/}"},
        {"ULTRA: working", "{b}{heading}ULTRA:{/} {heading}working{/}"},
        {"  RESULT:x", "  {b}{added}RESULT:{/} {heading}x{/}"},
        {"result: lower", "result: lower"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(line_of(c.source), c.shown) << c.source;
}

TEST(MarkdownLines, QuotesAndCallouts)
{
    // The bars count the quote marks, whether or not a space stands between them.
    EXPECT_EQ(render("> a\n>> b\n> > c"), (Lines{"{dim}\u2502 {/}a", "{dim}\u2502 \u2502 {/}b", "{dim}\u2502 \u2502 {/}c"}));
    // The tag is matched in any case and replaced by its label. The callout lasts over the quote
    // lines that follow, which is how the next two get their marked labels styled.
    EXPECT_EQ(render("> [!RECAP]\n> \u2713 Found: x **y** \u2192 Next: z\n> \u2192 Next: w\nplain\n> q"),
              (Lines{"{dim}\u2502 {heading}{b}Recap{/}",
                     "{dim}\u2502 {/}{added}{b}\u2713 Found:{/} x {b}y{/} {prompt}{b}\u2192 Next:{/} z",
                     "{dim}\u2502 {/}{prompt}{b}\u2192 Next:{/} w", "plain", "{dim}\u2502 {/}q"}));
    // Text behind the tag follows the label after a middle dot. The second line has no tag, yet
    // its bar keeps the heading colour of this callout.
    EXPECT_EQ(render("> [!context] the *repo*\n> more"),
              (Lines{"{heading}\u2502 {b}Context{/} \u00B7 the {i}repo{/}", "{heading}\u2502 {/}more"}));
    // The tag glued to a letter is a plain quote.
    EXPECT_EQ(render("> [!recap]x"), (Lines{"{dim}\u2502 {/}[!recap]x"}));
    // Labels written in Russian are recognised as well, while the callout's own name stays
    // "Recap": the first follow the text, the second the interface language.
    EXPECT_EQ(render("> [!recap] \u2713 \u041D\u0430\u0439\u0434\u0435\u043D\u043E: a \u2192 \u0414\u0430\u043B\u044C\u0448\u0435: b"),
              (Lines{"{dim}\u2502 {heading}{b}Recap{/} \u00B7 {added}{b}\u2713 \u041D\u0430\u0439\u0434\u0435\u043D\u043E:{/} a "
                     "{prompt}{b}\u2192 \u0414\u0430\u043B\u044C\u0448\u0435:{/} b"}));
}

TEST(MarkdownLines, CalloutLabelFollowsTheUiLanguage)
{
    // The language is shared by the whole process, so it is put back right after rendering. Left
    // in Russian, it would change the callout names that other tests expect in English.
    state::set_ui_language(state::UiLanguage::Russian);
    const Lines got = render("> [!context]");
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_EQ(got, (Lines{"{heading}\u2502 {b}\u041A\u043E\u043D\u0442\u0435\u043A\u0441\u0442{/}"}));
}

TEST(MarkdownPreview, RendersThePartialLineWithoutAdvancingState)
{
    MarkdownRenderer renderer = markdown_renderer_new(colour_roles(), 40);
    markdown_feed(renderer, "```c\n/* open");
    // The preview colours the open comment, but code_state stays plain. Had the preview advanced
    // it, the line would be highlighted from inside a comment when it is rendered for good.
    markdown_refresh_preview(renderer);
    EXPECT_EQ(tagged(renderer.preview), "{dim}\u2502 {/}{code}{comment}/* open{/}{code}{/}");
    EXPECT_EQ(renderer.code_state.mode, HIGHLIGHT_PLAIN);
    // A partial fence line or table row previews as an ordinary line.
    markdown_feed(renderer, " */\n```");
    // The line feed completed the comment line and left the three backticks pending. They might
    // still grow into other text, so the fence counts as open until their own line feed arrives.
    markdown_refresh_preview(renderer);
    EXPECT_EQ(tagged(renderer.preview), "{dim}\u2502 {/}{code}```{/}");
    EXPECT_TRUE(renderer.in_fence);
    markdown_feed(renderer, "\n> [!recap]\n| a |\r");
    // The feed closed the fence and rendered the recap line, leaving the row pending. The preview
    // drops the carriage return, and the callout stays Recap although a finished line of this kind
    // would end it.
    markdown_refresh_preview(renderer);
    EXPECT_EQ(tagged(renderer.preview), "| a |");
    EXPECT_EQ(renderer.callout, CalloutState::Recap);
    // Unchanged text is not rendered again.
    renderer.preview = "kept";
    // The marker text survives only if the refresh returns early; rendering again would put the
    // table row back.
    markdown_refresh_preview(renderer);
    EXPECT_EQ(renderer.preview, "kept");
}

// The rows of a rendered line wider than the screen, tagged: a list item's rows hang under its
// text (past a box too), a code line and a quote repeat their bars, a paragraph starts at the
// edge again; each row fits.
TEST(MarkdownRows, ContinuationRowsHangUnderTheLinesOwnStart)
{
    const auto rows = [](std::string_view source, uint64_t width) {
        // The lines are taken from the renderer with their escapes, since markdown_line_rows works
        // on those. They are tagged only after the split, so that the tags do not count towards
        // the width.
        const Lines lines = [&] {
            MarkdownRenderer renderer = markdown_renderer_new(colour_roles(), width);
            markdown_feed(renderer, source);
            markdown_finish(renderer);
            return renderer.lines;
        }();
        Lines out;
        for (const std::string& line : lines)
            for (const std::string& row : markdown_line_rows(line, colour_roles(), width))
                out.push_back(tagged(row));
        return out;
    };
    // The first row takes 12 of 14 cells and " gamma" would make it 18, so it moves down, under
    // the text and not the bullet. With a box the text starts at cell 6, and the first row fills
    // its 16 exactly.
    EXPECT_EQ(rows("- alpha beta gamma delta", 14), (Lines{"\u2022 alpha beta", "  gamma delta"}));
    EXPECT_EQ(rows("  * [x] alpha beta gamma", 16), (Lines{"  \u25E6 \u25CF alpha beta", "      gamma"}));
    // The bar counts towards the width: with its space, "alpha beta" comes to exactly 12. The next
    // row repeats the bar and opens the code style again, since the row before it ended with a
    // reset.
    EXPECT_EQ(rows("```\nalpha beta gamma\n```", 12),
              (Lines{"{dim}\u256D\u2500\u2500\u2500{/}", "{dim}\u2502 {/}{code}alpha beta{/}",
                     "{dim}\u2502 {/}{/}{code}gamma{/}", "{dim}\u2570\u2500\u2500\u2500{/}"}));
    EXPECT_EQ(rows("> alpha beta gamma", 12), (Lines{"{dim}\u2502 {/}alpha beta{/}", "{dim}\u2502 {/}{/}gamma"}));
    // "alpha beta" is 10 cells against 9, so each word takes a row of its own.
    EXPECT_EQ(rows("alpha beta gamma", 9), (Lines{"alpha", "beta", "gamma"}));
    EXPECT_EQ(rows("- short", 40), (Lines{"\u2022 short"}));
}

TEST(MarkdownColoursOff, NoEscapeInAnyLine)
{
    // The text mixes headings, spans, a link, a callout with labels, an agent label, a rule, an
    // aligned table, a highlighted fence and a checked item, since these take their styles from
    // the roles in different places.
    const std::string text =
        "# h\n**b** *i* `c` ~~s~~ $x^2$ [l](https://a.b)\n> [!recap] \u2713 Found: a \u2192 Next: b\nRESULT: r\n---\n"
        "| a | b |\n|:-:|--:|\n| 1 | 2 |\n```rust\nfn main() {}\n```\n- [x] t\n";
    for (const std::string& line : render(text, 60, test::plain_roles()))
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

} // namespace
} // namespace quarnel::render
