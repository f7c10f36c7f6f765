// Note cards: charts drawn as SVG, the cleaned body, the picked title and brief, the callout.

#include "render/notecard.h"
#include "render/notecard_chart.h"

#include "state/lang/lang.h"
#include "tools/cards/note_card.h"
#include "tools/cards/svg_check.h"

#include <gtest/gtest.h>

namespace quarnel::render {
namespace {

// Matches from the end of the alt text up to the payload, so an image is found whatever its alt
// text is.
constexpr std::string_view IMAGE_HEAD = "](data:image/svg+xml;base64,";

// The SVG of the one image line in a card's markdown.
std::string card_svg(std::string_view markdown)
{
    const size_t head = markdown.find(IMAGE_HEAD);
    if (head == std::string_view::npos)
        return "";
    const size_t start = head + IMAGE_HEAD.size();
    // Base64 has no `)`, so the first one after the payload ends the image. If there were none,
    // `substr` would clamp the length to the rest of the text.
    const size_t end = markdown.find(')', start);
    return tools::base64_decode(markdown.substr(start, end - start)).value_or("");
}

// The heading gives the card something to take its title from, since `drawn` passes none, and the
// chart remains the only source of an image.
std::string body_with_chart(std::string_view chart)
{
    return "# Figures\n\n```chart\n" + std::string(chart) + "\n```\n";
}

// An empty result means that no picture was drawn, either because there is no card or because the
// chart fence was not turned into an image. The chart tests rely on this to recognise a rejected
// chart.
std::string drawn(std::string_view chart, bool light = false)
{
    const std::optional<NoteCard> card = notecard_build("", "", body_with_chart(chart), std::nullopt, 0, light, "");
    return card ? card_svg(card->markdown) : "";
}

TEST(NoteCardChart, BarChartIsDrawnToTheLetter)
{
    // The largest value gets the full 132 units, so 3 of 6 gives 66. The title takes 14 units:
    // rows start at 18 instead of 4, and the height is 12·2 + 10 + 14 = 48. Each bar sits 2 below
    // the top of its row, at 20 and 32. The comparison is exact, so any change to the drawing has
    // to be repeated here.
    const std::string svg = drawn("bar: Build\nlint | 3\ntest | 6");
    EXPECT_EQ(svg,
              "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 360 48\" width=\"360\" height=\"48\">"
              "<rect x=\"1\" y=\"1\" width=\"358\" height=\"46\" rx=\"6\" fill=\"#1e222a\" stroke=\"#3a404d\"/>"
              "<g font-family=\"monospace\" font-size=\"10\" fill=\"#d8dee9\">"
              "<text x=\"8\" y=\"13\" font-weight=\"bold\">Build</text>"
              "<text x=\"8\" y=\"27\">lint</text><text x=\"8\" y=\"39\">test</text>"
              "<g fill=\"#58a6ff\"><rect x=\"136\" y=\"20\" width=\"66\" height=\"7\"/>"
              "<rect x=\"136\" y=\"32\" width=\"132\" height=\"7\"/></g>"
              "<g fill=\"#8b949e\" text-anchor=\"end\"><text x=\"352\" y=\"27\">3</text>"
              "<text x=\"352\" y=\"39\">6</text></g></g></svg>");
    // The check returns a problem if it finds one, so false means that the picture is accepted.
    EXPECT_FALSE(tools::check_inline_svg(svg));
}

TEST(NoteCardChart, KindsDrawTheirMarks)
{
    struct Case {
        std::string_view chart;
        bool light;
        std::vector<std::string_view> holds;
        std::vector<std::string_view> lacks;
    };
    // Progress fills 132 in proportion: 1/4 gives 33, and 0/3 leaves only the grey track. Compare
    // scales both bars to the larger value, 4 to 96 and 2 to 48, and two zeros give empty groups
    // instead of a division by zero. Timeline marks are 12 apart from y 10, so three rows end at
    // 34 and a single row has a line of no length.
    const Case cases[] = {
        // No title: top 4, height 12·R + 10; the light palette.
        {"progress\nbuild | 0/0", true, {}, {}}, // whole 0 does not parse: the table stays
        {"progress\nbuild | 1/4\nship | 0/3", true,
         {"viewBox=\"0 0 360 34\"", "fill=\"#f6f8fa\"",
          "<g fill=\"#d8dee4\"><rect x=\"136\" y=\"6\" width=\"132\" height=\"7\"/>"
          "<rect x=\"136\" y=\"18\" width=\"132\" height=\"7\"/></g>",
          "<g fill=\"#1a7f37\"><rect x=\"136\" y=\"6\" width=\"33\" height=\"7\"/></g>"},
         {"font-weight"}},
        {"compare\nspeed | 0 | 0", false, {"<g fill=\"#8b949e\"></g><g fill=\"#58a6ff\"></g>"}, {}},
        {"compare\nspeed | 2 | 4", false,
         {"<g fill=\"#8b949e\"><rect x=\"136\" y=\"5\" width=\"48\" height=\"3\"/></g>"
          "<g fill=\"#58a6ff\"><rect x=\"136\" y=\"9\" width=\"96\" height=\"3\"/></g>"},
         {}},
        {"timeline\nplan | done", false,
         {"<line x1=\"13\" y1=\"10\" x2=\"13\" y2=\"10\" stroke=\"#3a404d\"/>",
          "<circle cx=\"13\" cy=\"10\" r=\"4\" fill=\"#3fb950\"/>", "<text x=\"24\" y=\"13\">plan</text>"},
         {}},
        {"timeline\na | fail\nb | now\nc | todo", false,
         {"y2=\"34\"", "fill=\"#f85149\"/>", "cy=\"22\" r=\"4\" fill=\"#58a6ff\"/>",
          "cy=\"34\" r=\"4\" fill=\"#1e222a\" stroke=\"#8b949e\"/>"},
         {}},
        {"bar\nratio: a=b | 2", false, {"ratio&#58; a&#61;b"}, {}},
    };
    for (const Case& c : cases) {
        const std::string svg = drawn(c.chart, c.light);
        // A case with nothing to hold stands for a chart that must not be drawn, so the part
        // checks are skipped.
        if (c.holds.empty()) {
            EXPECT_EQ(svg, "") << c.chart;
            continue;
        }
        for (std::string_view part : c.holds)
            EXPECT_NE(svg.find(part), std::string::npos) << c.chart << "\n" << svg << "\nlacks " << part;
        for (std::string_view part : c.lacks)
            EXPECT_EQ(svg.find(part), std::string::npos) << c.chart << "\nholds " << part;
        // The drawer has to stay inside the vocabulary that pictures from the model are held to. A
        // new element or attribute in the drawer must therefore be allowed there too.
        EXPECT_FALSE(tools::check_svg_vocabulary(svg)) << "the drawer's own picture: " << svg;
    }
}

// A picture the model wrote reaches the card only in the drawer's vocabulary, even when the
// textual check lets it through; the note tool's answer names every picture the card leaves out,
// with the reason, and no picture the card draws.
TEST(NoteCardChart, AModelsPictureOutsideTheDrawersVocabularyIsLeftOut)
{
    // This opening is acceptable by itself, so in the cases built on it the reported problem comes
    // from what is added after it.
    const std::string head = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\" width=\"10\" height=\"10\">";
    const std::string attribute_form = "an attribute is not written as `name=\"value\"` after a space";
    const std::string tag_open = "a tag is not closed by `>` or `/>`";
    // Encodes the markup just as it is given, so even broken SVG arrives as a well-formed markdown
    // image and is judged by its content.
    const auto picture = [](std::string_view svg) { return svg_image_markdown("pic", svg); };
    struct Case {
        const char* name;
        std::string line;
        std::string problem; // empty: the card draws it
    };
    // Each problem is the exact reason expected, and the first fault found is the one reported. A
    // name is quoted up to 24 characters, so forty `q` come back as twenty-four.
    const Case cases[] = {
        {"rect and text", picture(head + "<rect x=\"1\" y=\"1\" width=\"8\" height=\"8\"/><text x='2' y='8'>a &amp; b</text></svg>"), ""},
        {"path", picture(head + "<path d=\"M0 0L10 10\" stroke=\"red\" stroke-width=\"2\"/></svg>"), "`<path` is not allowed"},
        {"polyline", picture(head + "<polyline points=\"0,0 5,5\"/></svg>"), "`<polyline` is not allowed"},
        {"polygon", picture(head + "<polygon points=\"0,0 10,0 5,10\"/></svg>"), "`<polygon` is not allowed"},
        {"stroke-width", picture(head + "<rect width=\"8\" height=\"8\" stroke-width=\"2\"/></svg>"), "`stroke-width` is not allowed"},
        {"style attribute", picture(head + "<rect style=\"fill:red\" width=\"1\" height=\"1\"/></svg>"), "`style` is not allowed"},
        {"class attribute", picture(head + "<g class=\"x\"></g></svg>"), "`class` is not allowed"},
        {"comment", picture(head + "<!-- a note --></svg>"), "`<!--` is not allowed"},
        {"declaration first", picture("<?xml version=\"1.0\"?>" + head + "</svg>"), "`<?xml` is not allowed"},
        {"root in capitals", picture("<SVG width=\"10\"></SVG>"), "`<SVG` is not allowed"},
        {"long name cut", picture(head + "<" + std::string(40, 'q') + "/></svg>"), "`<" + std::string(24, 'q') + "` is not allowed"},
        {"unquoted value", picture(head + "<rect width=8 height=\"8\"/></svg>"), attribute_form},
        {"attribute without space", picture(head + "<rect width=\"8\"height=\"8\"/></svg>"), attribute_form},
        {"less-than in a value", picture(head + "<rect fill=\"a<b\"/></svg>"), "an attribute value holds `<`"},
        {"slash without close", picture(head + "<rect / ></svg>"), tag_open},
        {"foreign closing tag", picture(head + "</foreignObject></svg>"), "`</foreignObject` is not allowed"},
        // The textual check speaks first.
        {"cut inside a tag", picture(head + "<rect width=\"8\""), "`</svg>` is missing"},
        {"script", picture(head + "<script>x</script></svg>"), "`<script` is not allowed"},
        {"web image", "![web](https://example.com/a.png)", "not an inline `data:image/svg+xml` URI"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The heading and the sentence keep the card alive when its picture is dropped; a body
        // with nothing but a rejected image gives no card.
        const std::string body = "# Picture\n\nA drawing:\n\n" + c.line + "\n";
        const std::optional<NoteCard> card = notecard_build("", "", body, std::nullopt, 0, false, "");
        ASSERT_TRUE(card);
        const bool shown = card->markdown.find("![") != std::string::npos;
        EXPECT_EQ(shown, c.problem.empty()) << card->markdown;
        // The tool looks at the same body by itself, and its answer must agree with the card: no
        // problem for a picture shown, and one numbered from 1 for a picture left out.
        const std::vector<std::string> answer = tools::notecard_problems(body);
        EXPECT_EQ(answer, c.problem.empty() ? std::vector<std::string>{}
                                            : std::vector<std::string>{"image 1 is dropped: " + c.problem});
    }
}

TEST(NoteCardChart, LongLabelsAreCutUntilThePictureFits)
{
    // Eight labels of 30 characters are longer than the drawer writes, so each must lose its tail.
    // The distinct letters keep the rows apart.
    std::string chart = "bar: Sizes";
    for (int i = 0; i < 8; ++i)
        chart += "\n" + std::string(30, char('a' + i)) + " | " + std::to_string(i + 1);
    const std::string svg = drawn(chart);
    ASSERT_FALSE(svg.empty());
    EXPECT_LE(svg.size(), CHART_SVG_MOST);
    // The first attempt (19 characters and "…") fits here; nothing longer is written.
    EXPECT_NE(svg.find(">" + std::string(19, 'a') + "\u2026<"), std::string::npos) << svg;

    // Notes are never cut: eight long notes cannot fit, and the fence becomes the table.
    tools::ChartCard wide{tools::ChartKind::Timeline, "", {}};
    // The notes alone come to 8 · 300 = 2400 characters before any markup. The chart is built by
    // hand and fitted directly, so the missing result comes from the size limit and not from
    // parsing.
    for (int i = 0; i < 8; ++i)
        wide.rows.push_back({"step", std::string(300, 'n'), 0, 0, tools::TimelineState::Done});
    EXPECT_FALSE(chart_svg_fitted(wide, card_palette(false)));
}

TEST(NoteCardChart, SharedPieces)
{
    std::string out;
    // Besides the usual markup characters, those with a meaning in URLs, CSS and scripts become
    // numeric references. Each control character turns into one space, including U+0085, which
    // takes two bytes in UTF-8.
    svg_escape_text(out, "a&<b>\"'(:=@\\\x01\u0085z");
    EXPECT_EQ(out, "a&amp;&lt;b&gt;&#34;&#39;&#40;&#58;&#61;&#64;&#92;  z");
    // The limit includes the ellipsis: six characters fit in 6, while seven keep five plus the
    // mark. It counts characters and not bytes, so the two-byte Cyrillic letters are never split.
    EXPECT_EQ(text_clip_chars_ellipsis("abcdef", 6), "abcdef");
    EXPECT_EQ(text_clip_chars_ellipsis("abcdefg", 6), "abcde\u2026");
    EXPECT_EQ(text_clip_chars_ellipsis("ёёёё", 3), "ёё\u2026");
    // Brackets and parentheses are taken out of the alt text, because they could end it early and
    // break the image syntax.
    EXPECT_EQ(svg_image_markdown("a [b] (c)\x01", "<svg/>"), "![a b c](data:image/svg+xml;base64,PHN2Zy8+)");
}

TEST(NoteCard, CalloutOpensABodyThatDoesNotOpenWithABlock)
{
    // The language is shared state that outlives a test, so it is set here and not assumed.
    // Callout labels and default texts depend on it.
    state::set_ui_language(state::UiLanguage::English);
    // The brief goes into the callout and the kind chooses its label. The 7 is carried through to
    // the card's last field unchanged.
    const std::optional<NoteCard> card =
        notecard_build("Cache choice", "Keep the disk cache", "We keep it.", NoteKind::Decision, 7, false, "");
    ASSERT_TRUE(card);
    EXPECT_EQ(*card, (NoteCard{"Cache choice", "Keep the disk cache", {},
                               "> **Decision:** Keep the disk cache\n\nWe keep it.", false, 7}));

    // A heading is a block, so no callout is put before it. The empty title and brief are filled
    // from the body: the heading gives the first, and the next text line the second.
    const std::optional<NoteCard> heading = notecard_build("", "", "# Result\n\nAll green.", std::nullopt, 0, false, "");
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->markdown, "# Result\n\nAll green.");
    EXPECT_EQ(heading->title, "Result");
    EXPECT_EQ(heading->brief, "All green.");

    // The label is Russian although the interface language is English, because it follows the
    // script of the card's own text. The brief is picked from the body, so the sentence appears
    // twice.
    const std::optional<NoteCard> cyrillic = notecard_build("Итоги", "", "Готово.", std::nullopt, 0, false, "");
    ASSERT_TRUE(cyrillic);
    EXPECT_EQ(cyrillic->markdown, "> **Итог:** Готово.\n\nГотово.");
}

TEST(NoteCard, EmptyBodiesMakeNoCard)
{
    // A title and a brief are not enough for a card. What counts is the body after cleaning, and a
    // web image or an empty diagram leaves nothing there.
    for (std::string_view body : {"", "  \n\t\n", "![web](https://example.com/a.png)", "```mermaid\n\n```"})
        EXPECT_FALSE(notecard_build("t", "b", body, std::nullopt, 0, false, "")) << body;
}

TEST(NoteCard, CleaningKeepsOnlySafePicturesAndTidyDiagrams)
{
    const std::string safe = svg_image_markdown("ok", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>");
    const std::string unsafe = svg_image_markdown("bad", "<svg><script>x</script></svg>");
    // One body covers the line rules. CRLF becomes LF, and the two spaces after `text` stay
    // because they are a markdown line break. Image lines are trimmed, diagram lines lose trailing
    // blanks and empty lines, and shell code keeps its spaces. The fence left open at the end is
    // closed.
    const std::string body = "text  \r\n  " + safe + "  \n" + unsafe + "\n![web](https://example.com/x.svg)\n"
                             "```mermaid\ngraph TD  \n\n  A-->B\t\n```\n```sh\nls  \n";
    EXPECT_EQ(notecard_clean_markdown(body),
              "text  \n" + safe + "\n```mermaid\ngraph TD\n  A-->B\n```\n```sh\nls  \n```");
}

TEST(NoteCard, LongBodiesAreCutAtALine)
{
    std::string body;
    while (body.size() < 200 * 1024)
        body += std::string(99, 'x') + "\n";
    const std::string cleaned = notecard_clean_markdown(body);
    EXPECT_LE(cleaned.size(), NOTECARD_BODY_MOST);
    // Each line is 100 bytes with its newline, and the last newline is dropped, so a cut between
    // lines leaves 99 as the remainder. The next check makes sure that no more than one line's
    // worth of room is wasted.
    EXPECT_EQ(cleaned.size() % 100, 99u); // whole lines only
    EXPECT_GT(cleaned.size(), NOTECARD_BODY_MOST - 100);

    // A cut image line is removed whole.
    EXPECT_EQ(notecard_clip_text("keep\n![a](data:image/svg+xml;base64,AAAAAAAA)\nmore", 30), "keep");
    // The literal is split because `\x01b` would be read as one hex escape. Unlike in SVG text,
    // control characters vanish here without leaving a space.
    EXPECT_EQ(notecard_clip_text("a\x01" "b\u0085c", 100), "abc");
}

TEST(NoteCard, TitleBriefAndFooter)
{
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_EQ(notecard_clean_line("\n> ## • **Done** **  "), "Done");
    // The table row is passed over and the list marker removed. The fallback is used only when the
    // body offers no line, and the fixed text only when there is no fallback either.
    EXPECT_EQ(notecard_pick_title("| a | b |\n\n- first point\nsecond", std::nullopt), "first point");
    EXPECT_EQ(notecard_pick_title("| a |", std::string_view("## fallback")), "fallback");
    EXPECT_EQ(notecard_pick_title("", std::nullopt), "Task summary");
    // Fence openers, images and the line that repeats the title are skipped. The title is compared
    // without regard to case, so `# Title` matches both `title` and `TITLE`.
    EXPECT_EQ(notecard_pick_brief("```sh\n![x](y)\n# Title\nthe point", "title"), "the point");
    EXPECT_EQ(notecard_pick_brief("# Title\n\nthe point", "TITLE"), "the point");
    EXPECT_EQ(notecard_pick_brief("# Title", "Title"), "Compact task digest");
    // The default brief follows the interface language. English is put back two lines below, since
    // later tests in the same process would otherwise see Russian texts.
    state::set_ui_language(state::UiLanguage::Russian);
    EXPECT_EQ(notecard_pick_brief("", "x"), "Краткая сводка задачи");
    state::set_ui_language(state::UiLanguage::English);

    EXPECT_EQ(notecard_append_footer("body", ""), "body");
    EXPECT_EQ(notecard_append_footer("body", "— footer"), "body\n\n— footer");
    EXPECT_EQ(notecard_append_footer("", "f"), "f");
    // The footer is never shortened; the body gives way. Here the whole line of `b` goes, along
    // with the blanks before it, and the footer then fits. The 131000 characters below have no
    // line end to cut at, so only the footer is left. Comparing inside `EXPECT_TRUE` keeps a
    // failure from printing these huge strings.
    const std::string big = std::string(130000, 'a') + "  \n" + std::string(2000, 'b');
    EXPECT_TRUE(notecard_append_footer(big, std::string(100, 'f')) ==
                std::string(130000, 'a') + "\n\n" + std::string(100, 'f'));
    EXPECT_TRUE(notecard_append_footer(std::string(131000, 'a'), std::string(100, 'f')) == std::string(100, 'f'));
    // Leading blank lines and indentation are ignored, and an empty text counts as opening with a
    // block.
    EXPECT_TRUE(markdown_opens_with_block(" \n  > quote"));
    EXPECT_TRUE(markdown_opens_with_block(""));
    EXPECT_FALSE(markdown_opens_with_block("plain"));
    EXPECT_TRUE(text_has_cyrillic("abc д"));
    // An accented Latin letter is not ASCII either, so this separates a real script test from a
    // mere search for high bytes.
    EXPECT_FALSE(text_has_cyrillic("abc é"));
}

} // namespace
} // namespace quarnel::render
