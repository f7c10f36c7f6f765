// Letter headers and folds, the "◇ " line, previews, fitted and wrapped pushes, the proof notice
// and the one-field JSON reader, as exact lines.

#include "transcript/letter_lines.h"
#include "agent/journal/records/lean_record.h"
#include "agent/turn_event.h"

#include <gtest/gtest.h>

#include "tests/transcript/transcript_test_support.h"

namespace quarnel::transcript {
namespace {

using Lines = std::vector<std::string>;

// The mark alone is bold. Its reset also ends the style, so the text after it opens the same style
// again; joining the two pieces under one opening would leave the whole header bold.
TEST(LetterLines, HeaderLabelArrowInBoldAndText)
{
    app::AppState state = marked_app(40);
    EXPECT_EQ(letter_header_line(state, "", "\u2190 ", "from api~main"), "<15>\x1b[1m\u2190 </><15>from api~main</>");
    EXPECT_EQ(letter_header_line(state, "sent ", "\u2192 ", "to b"), "<3>sent </><15>\x1b[1m\u2192 </><15>to b</>");
    // Without colours the cut is plain to count. The arrow and its space take 2 cells, "to a very"
    // takes 9 and the ellipsis 1, which fills the 12 cells exactly.
    app::AppState plain = marked_app(12, false);
    EXPECT_EQ(letter_header_line(plain, "", "\u2192 ", "to a very long name"), "\u2192 to a very\u2026");
    EXPECT_EQ(diamond_line(plain, "advice"), "\u25C7 advice");
    EXPECT_EQ(diamond_line(state, "advice"), "<13>\x1b[1m\u25C7 </><13>advice</>");
}

TEST(LetterLines, ToLabelIsSafeInBothLanguages)
{
    // The escape byte turns into the two visible characters "^[", and the rest of the sequence
    // stays as ordinary text, so a session's name cannot set the terminal's title.
    EXPECT_EQ(letter_to_label(false, "a\x1b]0;x"), "to a^[]0;x");
    EXPECT_EQ(letter_to_label(true, "b"), "кому b");
    EXPECT_EQ(text_join_line("a", "b"), "a\nb");
}

TEST(LetterLines, BodyFoldKeepsTwelveRowsAndCountsTheRest)
{
    // Twelve lines pass whole. With thirteen, p0 to p11 are shown and the tail counts 1; with
    // fourteen it counts 2. The tail is a row of its own, so the transcript then holds 13 rows.
    for (auto [pieces, tail] : {std::pair{12, ""}, std::pair{13, "\u2026 1 more line \u00B7 Ctrl+O"},
                                std::pair{14, "\u2026 2 more lines \u00B7 Ctrl+O"}}) {
        app::AppState state = marked_app(40, false);
        std::string body;
        for (int i = 0; i < pieces; ++i)
            body += (i ? "\n" : "") + std::string("p") + std::to_string(i);
        letter_body_fold(state, false, body, LETTER_SENT);
        ASSERT_EQ(state.transcript.size(), std::string_view(tail).empty() ? 12u : 13u);
        EXPECT_EQ(state.transcript[0], "\u2506 p0");
        EXPECT_EQ(state.transcript.back(), std::string_view(tail).empty() ? "\u2506 p11" : "\u2506 " + std::string(tail));
    }
}

TEST(LetterLines, BodyFoldWrapsShowsBareBarsAndDropsCarriageReturns)
{
    app::AppState state = marked_app(12); // wrap at 10 cells
    // The bar and its space take 2 of the 12 cells, so "first line" fills a row exactly and "here"
    // moves to the next. Both carriage returns go, and the empty line keeps its bar without a
    // trailing space.
    letter_body_fold(state, false, "first line here\r\r\n\nend", LETTER_RECEIVED);
    EXPECT_EQ(state.transcript, (Lines{"<15>\u2503 </>first line", "<15>\u2503 </>here", "<15>\u2503</>", "<15>\u2503 </>end"}));
    app::AppState russian = marked_app(40, false);
    // Fifteen lines less the twelve shown leave 3, and the Russian tail uses the word form that
    // goes with 3.
    letter_body_fold(russian, true, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15", LETTER_RECEIVED);
    EXPECT_EQ(russian.transcript.back(), "\u2503 \u2026 ещё 3 строки \u00B7 Ctrl+O");
}

TEST(LetterLines, PreviewShowsThreeLinesAndCountsTheRest)
{
    app::AppState three = marked_app(40);
    // The final newline ends the third line and does not start a fourth, so no count appears.
    first_lines_preview(three, "a\r\nb\nc\n");
    EXPECT_EQ(three.transcript, (Lines{"    a", "    b", "    c"}));
    app::AppState four = marked_app(40);
    first_lines_preview(four, "a\nb\nc\nd\x07");
    EXPECT_EQ(four.transcript, (Lines{"    a", "    b", "    c", "    \u2026 lines: 1 \u00B7 Ctrl+O"}));
    app::AppState narrow = marked_app(6);
    // The indent takes 4 of the 6 cells. The remaining 2 hold one letter and the ellipsis: a
    // preview line is cut, not wrapped.
    first_lines_preview(narrow, "abcdefgh");
    EXPECT_EQ(narrow.transcript, (Lines{"    a\u2026"}));
}

TEST(LetterLines, WrappedTextCutsBetweenCharactersAtLeastEightWide)
{
    app::AppState state = marked_app(5);
    // Five columns less the indent of 2 would leave 3, so the minimum of 8 applies: 20 letters
    // give rows of 8, 8 and 4, wider than the terminal itself.
    transcript_push_wrapped(state, "abcdefghijklmnopqrst", 5);
    EXPECT_EQ(state.transcript, (Lines{"<5>  abcdefgh</>", "<5>  ijklmnop</>", "<5>  qrst</>"}));
    app::AppState empty = marked_app(40);
    transcript_push_wrapped(empty, "", 5);
    EXPECT_TRUE(empty.transcript.empty());
    app::AppState fitted = marked_app(4);
    transcript_push_fitted(fitted, "abcdef");
    EXPECT_EQ(fitted.transcript, (Lines{"abc\u2026"}));
}

TEST(LetterLines, LeanNoticeShowsDetailOnlyWhenNotClean)
{
    agent::LeanCheckRecord clean;
    clean.ok = 2;
    app::AppState state = marked_app(80);
    lean_verdict_notice(state, {"lean: 2 proved\nignored detail", clean});
    agent::LeanCheckRecord failed;
    failed.fail = 1;
    // Of the seven detail lines the first six are shown, and l7 is dropped without any count.
    lean_verdict_notice(state, {"lean: 1 failed\nl1\nl2\nl3\nl4\nl5\nl6\nl7", failed});
    EXPECT_EQ(state.transcript, (Lines{"<6>lean: 2 proved</>", "<6>lean: 1 failed</>", "<6>  l1</>", "<6>  l2</>",
                                       "<6>  l3</>", "<6>  l4</>", "<6>  l5</>", "<6>  l6</>"}));
}

TEST(JsonStringField, FirstFieldOfThatNameDecides)
{
    // The "prompt" inside "a" is passed over because only the outer object's fields count. The raw
    // string hands the escapes over undecoded, so the reader has to decode them itself.
    EXPECT_EQ(json_string_field(R"( {"a":{"prompt":"x"},"prompt":"hi \u00e9\n"} )", "prompt"), "hi \u00e9\n");
    // The first match is a number, and that settles the result; the later string under the same
    // name is not tried.
    EXPECT_EQ(json_string_field(R"({"prompt":3,"prompt":"later"})", "prompt"), std::nullopt);
    EXPECT_EQ(json_string_field(R"(["prompt"])", "prompt"), std::nullopt);
    EXPECT_EQ(json_string_field(R"({"other":"x"})", "prompt"), std::nullopt);
    EXPECT_EQ(json_string_field(R"({"prompt":"bad \q"})", "prompt"), std::nullopt);
    // The broken value stands before the wanted field, and it still makes the whole read fail.
    EXPECT_EQ(json_string_field(R"({"x":tru,"prompt":"a"})", "prompt"), std::nullopt);
}

} // namespace
} // namespace quarnel::transcript
