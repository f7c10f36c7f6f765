/*
 * Checks how a finished task's facts become three outputs: a digest card in markdown, a text brief
 * for the model, and chart images placed under the card. The same `DigestInput` feeds all three,
 * and the tests fill in just the fields they need, leaving the rest at their defaults. Card and
 * brief are compared as text. Charts arrive as markdown images with base64 data, so `chart_svgs`
 * decodes them before the drawing is examined.
 */
#include "render/notecard_digest.h"

#include <gtest/gtest.h>

#include <regex>

#include "text/base64.h"

namespace quarnel::render {
namespace {

// The SVG documents of the charts, in order.
std::vector<std::string> chart_svgs(std::string_view charts)
{
    std::vector<std::string> out;
    // Capture group 1 is the base64 payload between the data URI head and the closing parenthesis.
    // Being static, the pattern is compiled once for all calls.
    static const std::regex IMAGE(R"(\]\(data:image/svg\+xml;base64,([A-Za-z0-9+/=]+)\))");
    // The iterator keeps references into this string, so it has to be a named copy that outlives
    // the loop. A payload that does not decode becomes `?`, which keeps the number of charts right
    // and lets the content checks fail.
    const std::string text(charts);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), IMAGE); it != std::sregex_iterator(); ++it)
        out.push_back(text::base64_decode_strict((*it)[1].str()).value_or("?"));
    return out;
}

TEST(NoteDigest, NothingToShowGivesNoCardAndAFocusAloneGivesItsOwn)
{
    // A default input yields an empty optional, so callers have to test the result before using
    // it.
    EXPECT_FALSE(note_digest_build(DigestInput{}));
    DigestInput focus;
    focus.focus = "the login form";
    const std::optional<DigestCard> card = note_digest_build(focus);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->title, "the login form");
    EXPECT_EQ(card->text, "> **Outcome:** the login form");
}

TEST(NoteDigest, TheBodyLeavesOutCodeRepeatsOfTheTitleAndKeepsOneDiagram)
{
    DigestInput input;
    // The answer mixes what a card drops (a shell fence, an image, a second diagram, the RESULT
    // line) with what it keeps, so one build covers the filters together.
    input.answer = "Parser Fixed\nparser fixed\nTabs are taken now.\n```sh\nmake\n```\n![shot](x.png)\n"
                   "```mermaid\nflowchart LR\n  a --> b\n```\n```mermaid\npie\n```\nRESULT: ok\n";
    const std::optional<DigestCard> card = note_digest_build(input);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->title, "Parser Fixed");
    EXPECT_EQ(card->brief, "Tabs are taken now.");
    EXPECT_EQ(card->text.find("make"), std::string::npos) << card->text;
    EXPECT_EQ(card->text.find("RESULT"), std::string::npos) << card->text;
    EXPECT_EQ(card->text.find("pie"), std::string::npos) << "only the first diagram";
    EXPECT_NE(card->text.find("```mermaid\nflowchart LR"), std::string::npos) << card->text;
    // The first line repeating the title is left out once; the second one, in another case, stays.
    EXPECT_EQ(card->text.find("Parser Fixed\n"), std::string::npos) << card->text;
    // The callout takes the brief, and that line is not repeated below it: the body goes straight
    // on with the line after the callout.
    EXPECT_TRUE(card->text.starts_with("> **Outcome:** Tabs are taken now.\n\nparser fixed\n")) << card->text;
}

TEST(NoteDigest, ErrorsFilesChecksAndLongAnswersShapeTheBody)
{
    DigestInput input;
    input.error = true;
    // Seven files against a list of six: the seventh appears only in the `(+1)` count.
    input.edited_files = {"a", "b", "c", "d", "e", "f", "g"};
    input.checks = {"\xE2\x9C\x93 tests", "\xE2\x9C\x97\xE2\x9C\x97 lint"};
    for (int i = 0; i < 20; ++i)
        input.answer += "line " + std::to_string(i) + "\n";
    const std::optional<DigestCard> card = note_digest_build(input);
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->text.starts_with("> **Incident:**")) << card->text;
    EXPECT_NE(card->text.find("**Files:** `a`, `b`, `c`, `d`, `e`, `f` (+1)"), std::string::npos) << card->text;
    EXPECT_NE(card->text.find("**Checks:**\n- \xE2\x9C\x93 tests\n"), std::string::npos) << card->text;
    // line 0 is the title; lines 1 to 12 follow (12 ordinary lines at most).
    EXPECT_NE(card->text.find("line 12\n"), std::string::npos) << card->text;
    EXPECT_EQ(card->text.find("line 13"), std::string::npos) << card->text;
}

TEST(NoteDigest, TheBriefForTheModelNamesItsFacts)
{
    DigestInput input;
    // The HYPOTHESIS line must not reach the model: the brief has to end right after `Done.`.
    input.answer = "Done.\nHYPOTHESIS: x\n";
    input.steps = 4;
    input.elapsed_s = 75;
    const std::string brief = note_card_brief(input);
    EXPECT_EQ(brief.find("Kind: "), std::string::npos) << "automatic kinds are not named";
    EXPECT_NE(brief.find("Language: English\nTheme: dark\nstats: steps=4, elapsed=75s, milestone=false, error=false\n"),
              std::string::npos)
        << brief;
    EXPECT_TRUE(brief.ends_with("answer:\nDone.\n")) << brief;
    EXPECT_EQ(brief.find("strip: "), std::string::npos) << "no charts for this input";
    // An explicit kind adds the `Kind:` line that the automatic one left out above.
    input.kind = NoteKind::Plan;
    EXPECT_NE(note_card_brief(input).find("Kind: plan\n"), std::string::npos);
    // With charts drawn under the card, the model is told not to draw them again.
    input.edited_files = {"a", "b"};
    // Matching one long string also fixes the order: files first, then the strip note, then the
    // answer.
    EXPECT_NE(note_card_brief(input).find("edited_files: a, b\nstrip: the todo bar, the checks and the files' lines are "
                                          "drawn under the card by code; do not chart them again\nanswer:\n"),
              std::string::npos)
        << note_card_brief(input);
}

TEST(CardCharts, WhichChartsAreDrawnAndHowWide)
{
    DigestInput one_file;
    one_file.edited_files = {"src/a.cpp"};
    // A single edited file draws nothing by itself. Once a check is added there are two images, so
    // the file gets its chart as well.
    EXPECT_EQ(card_svg_render(one_file), "");
    one_file.checks = {"\xE2\x9C\x93 tests"};
    EXPECT_EQ(chart_svgs(card_svg_render(one_file)).size(), 2u);

    struct Case {
        uint64_t done, total;
        std::string fill; // the green bar's width, empty for none
    };
    // The full bar is 264 wide. 1 of 1000 would be 0.264, which rounds to nothing, yet a width of
    // 1 is drawn so that started work stays visible. With 0 done there is no green bar at all.
    const Case cases[] = {{0, 5, ""}, {5, 5, "264"}, {1, 1000, "1"}};
    for (const Case& c : cases) {
        DigestInput todo;
        todo.todo_present = true;
        todo.todo_done = c.done;
        todo.todo_total = c.total;
        const std::vector<std::string> svg = chart_svgs(card_svg_render(todo));
        // The image is there even when nothing is done; only its green part is missing.
        ASSERT_EQ(svg.size(), 1u);
        const bool filled = svg[0].find("fill=\"#3fb950\"") != std::string::npos;
        EXPECT_EQ(filled, !c.fill.empty()) << svg[0];
        if (filled) {
            EXPECT_NE(svg[0].find("width=\"" + c.fill + "\" height=\"8\" rx=\"4\" fill=\"#3fb950\""), std::string::npos)
                << svg[0];
        }
    }
}

TEST(CardCharts, EightChecksDrawTheLastSixInTwoRowsAndCountAll)
{
    DigestInput input;
    // Odd numbers pass and even ones fail, giving four of each. The doubled cross still counts as
    // one failed check.
    for (int i = 0; i < 8; ++i)
        input.checks.push_back(i % 2 ? "\xE2\x9C\x93 ok" + std::to_string(i) : "\xE2\x9C\x97\xE2\x9C\x97 lint");
    const std::string charts = card_svg_render(input);
    // The alt text counts all eight checks, although the picture holds only six.
    EXPECT_TRUE(charts.starts_with("![\xE2\x9C\x93 4 \xE2\x9C\x97 4](")) << charts;
    const std::vector<std::string> svg = chart_svgs(charts);
    ASSERT_EQ(svg.size(), 1u);
    EXPECT_NE(svg[0].find("viewBox=\"0 0 360 38\""), std::string::npos) << svg[0];
    EXPECT_NE(svg[0].find(">lint</text>"), std::string::npos) << svg[0];
    // The `<` ends the label in the search, so `ok1` cannot match a longer label that begins the
    // same way.
    EXPECT_EQ(svg[0].find("ok1<"), std::string::npos) << "the first two are not drawn";
}

} // namespace
} // namespace quarnel::render
