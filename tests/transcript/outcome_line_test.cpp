/*
 * Checks the single line that sums up a finished call, as exact text. A state is built whose theme
 * holds readable markers, the line is rendered from an outcome, label, summary, error and meta,
 * and the result is compared along with the flag that says whether the error needs showing
 * elsewhere. The cases cover the mark and style of each outcome, what is given up first when the
 * width runs out, and the separate style for letter recipients.
 */
#include "transcript/outcome_line.h"
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::transcript {
namespace {

// Readable style markers in place of escape sequences: "<N>" opens style N, "</>" resets.
app::AppState marked_state(uint16_t width, bool colours = true)
{
    app::AppState state;
    state.content_width = width;
    // The marker carries the style's index, so an expected "<5>" names a slot in the theme.
    // Without colours the markers and the reset are all empty, and the same calls give bare text.
    for (size_t i = 0; i < state.theme.styles.size(); ++i)
        state.theme.styles[i] = colours ? "<" + std::to_string(i) + ">" : "";
    state.theme.reset = colours ? "</>" : "";
    return state;
}

TEST(OutcomeLine, MarksStylesAndTheErrorBesideTheSummary)
{
    struct Case {
        const char* name;
        uint16_t width;
        OutcomeState outcome;
        const char* label;
        const char* summary;
        const char* error;
        const char* meta;
        const char* line;
        // False only when a failure had an error and it did not fit. A success that ignores its
        // error, and a failure with an empty one, both give true.
        bool error_shown;
    };
    // Two rows depend on counting cells. At width 24, "× bash make all" takes 15, and the dash
    // with the error would add 20, so the error is left out whole. At width 20, "✓ read a.txt · "
    // takes 15, which leaves 4 characters of the meta and the ellipsis.
    const Case cases[] = {
        {"a success ignores its error", 80, OutcomeState::Succeeded, "", "read a.txt", "boom", "", "<6>✓ read a.txt</>",
         true},
        {"a failure carries its error", 80, OutcomeState::Failed, "", "bash make", "exit 2", "3 lines",
         "<5>× bash make — exit 2 · 3 lines</>", true},
        {"an exit code has its own mark and style", 80, OutcomeState::ExitedNonZero, "", "make", "", "",
         "<11>! make</>", true},
        {"an error gives way to a summary short of room", 24, OutcomeState::Failed, "", "bash make all",
         "a long error text", "", "<5>× bash make all</>", false},
        {"an empty error counts as shown", 10, OutcomeState::Failed, "", "bash", "", "", "<5>× bash</>", true},
        {"a success label takes the label style", 80, OutcomeState::Succeeded, "Edited ", "a.c", "x", "",
         "<3>Edited </><6>a.c</>", true},
        {"a failure label keeps the line style", 80, OutcomeState::Failed, "Refused ", "rm", "", "",
         "<5>Refused rm</>", true},
        {"the mark itself is cut on a tiny terminal", 1, OutcomeState::Succeeded, "", "x", "", "", "<6>…</>", true},
        {"meta is cut first", 20, OutcomeState::Succeeded, "", "read a.txt", "", "12 lines · 3s",
         "<6>✓ read a.txt · 12 l…</>", true},
        {"unsafe error text is made safe", 80, OutcomeState::Failed, "", "run", "a\x1b]52;c;x\x07\xc2\x9b", "",
         "<5>× run — a^[]52;c;x^G\xef\xbf\xbd</>", true},
    };
    for (const Case& c : cases) {
        const app::AppState state = marked_state(c.width);
        const OutcomeLine out = outcome_line_render(state, c.outcome, c.label, c.summary, c.error, c.meta);
        EXPECT_EQ(out.line, c.line) << c.name;
        EXPECT_EQ(out.error_shown, c.error_shown) << c.name;
    }
}

TEST(OutcomeLine, LetterRecipientsTakeTheLettersStyle)
{
    const app::AppState state = marked_state(100);
    // The recipient style covers the arrow and the name up to the next space. The line's own style
    // has to be opened again after it, because the reset ends both.
    const OutcomeLine out = outcome_line_render(state, OutcomeState::Succeeded, "", "send_message → api~main hello there", "", "");
    EXPECT_EQ(out.line, "<6>✓ send_message </><15>→ api~main</><6> hello there</>");

    const app::AppState plain = marked_state(100, false);
    EXPECT_EQ(outcome_line_render(plain, OutcomeState::Succeeded, "", "send_message → api~main hello", "", "").line,
              "✓ send_message → api~main hello");
}

} // namespace
} // namespace quarnel::transcript
