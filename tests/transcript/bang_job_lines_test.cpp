// The person's `!` command in the transcript: the header says how it ended only when it did not
// simply succeed, and the output block shows every printed line, indented and made safe.
#include "transcript/bang_job_lines.h"

#include <gtest/gtest.h>

namespace quarnel::transcript {
namespace {

// Gives style slot i the opening text "<i>", so an expected string such as "<3>$ echo hi</>"
// states which slot was used and where the style was reset, without depending on real colour
// codes.
app::AppState lettered_state()
{
    app::AppState state;
    for (size_t i = 0; i < state.theme.styles.size(); ++i)
        state.theme.styles[i] = "<" + std::to_string(i) + ">";
    state.theme.reset = "</>";
    return state;
}

TEST(BangJobLines, TheHeaderTellsTheEndingUnlessItSucceeded)
{
    struct Case {
        const char* label;
        uint8_t status;
        const char* status_text;
        const char* line;
    };
    // The ending's style follows the status: 1 uses slot 5 and 2 uses slot 6, while the dot before
    // it stays in slot 6. The fourth row cuts a status text at its newline and shows the escape
    // byte as ^[, so neither can disturb the header row. An empty label leaves the bare "$".
    const Case cases[] = {
        {"$ echo hi", 0, "", "<3>$ echo hi</>"},
        {"$ false", 1, "exit code 1", "<3>$ false</><6> \xC2\xB7 </><5>exit code 1</>"},
        {"$ sleep 9", 2, "taken off by Ctrl+C and 1 detached process",
         "<3>$ sleep 9</><6> \xC2\xB7 </><6>taken off by Ctrl+C and 1 detached process</>"},
        {"$ x", 2, "killed\x1b[2J by a signal\nmore", "<3>$ x</><6> \xC2\xB7 </><6>killed^[[2J by a signal</>"},
        {"", 0, "", "<3>$</>"},
    };
    for (const Case& c : cases) {
        app::AppState state = lettered_state();
        app::JobRecord job;
        job.title = "!";
        job.log = c.label;
        EXPECT_FALSE(bang_job_header_draw(state, job, c.status, c.status_text)) << "the caller adds the duration";
        ASSERT_EQ(state.transcript.size(), 1u) << c.label;
        EXPECT_EQ(state.transcript[0], c.line) << c.label;
    }
}

TEST(BangJobLines, TheOutputBlockShowsEveryLineIndentedAndSafe)
{
    app::AppState state = lettered_state();
    std::string printed;
    for (int i = 1; i <= 40; ++i)
        printed += "line " + std::to_string(i) + "\r\n";
    // This last piece has no newline, yet it must become row 41 after the forty CRLF lines. The
    // exact matches on rows 0 and 39 also prove that the carriage return is dropped.
    printed += "\x1b[31mred\x07";
    bang_job_output_render(state, app::JobRecord{}, printed);
    ASSERT_EQ(state.transcript.size(), 41u);
    EXPECT_EQ(state.transcript[0], "  line 1");
    EXPECT_EQ(state.transcript[39], "  line 40");
    EXPECT_TRUE(state.transcript[40].starts_with("  red")) << "colours dropped: " << state.transcript[40];
    EXPECT_EQ(state.transcript[40].find('\x07'), std::string::npos) << state.transcript[40];

    // Empty output must add no row, not even an indented blank one.
    app::AppState quiet = lettered_state();
    bang_job_output_render(quiet, app::JobRecord{}, "");
    EXPECT_TRUE(quiet.transcript.empty());
}

} // namespace
} // namespace quarnel::transcript
