// The window title: the state mark, the session's name or the first line of the first message,
// cut at 48 characters, the directory's name; no part can carry a control character (an escape
// sequence in a directory's or a message's text never reaches the terminal).
#include "transcript/window_title.h"
#include "app/app_state.h"

#include <gtest/gtest.h>

#include "app/frame_state.h"
#include "render/theme/theme.h"

namespace quarnel::transcript {
namespace {

struct TitleCase {
    const char* what;
    std::string session_title;
    std::vector<std::string> prompts; // pushed to the output log, oldest first
    std::string working_dir;
    uint8_t turn_running = 0;
    std::string want;
};

TEST(WindowTitle, BuildsItsPartsAndDropsControls)
{
    const std::string dot = " \xC2\xB7 ";
    const std::string forty_nine(49, 'a');
    const std::vector<TitleCase> cases = {
        {"the first message's first line", "", {"fix the parser\nplease"}, "/home/p/proj", 0, "  fix the parser" + dot + "proj"},
        {"the session's name first", "Parser work", {"fix it"}, "/home/p/proj", 0, "  Parser work" + dot + "proj"},
        {"a running turn", "", {"hi"}, "/w", 1, "\xE2\x97\x8F hi" + dot + "w"},
        {"a stopping turn counts as running", "", {"hi"}, "/w", 2, "\xE2\x97\x8F hi" + dot + "w"},
        {"no message, no directory", "", {}, "", 0, "  " + dot + "quarnel "},
        {"a carriage return at the line's end", "", {"line\r\nnext"}, "/w/", 0, "  line" + dot + "w"},
        {"48 characters kept", "", {forty_nine}, "/w", 0, "  " + std::string(48, 'a') + dot + "w"},
        {"48 characters, not bytes", std::string(50, 'x').replace(0, 2, "\xC3\xA9"), {}, "/w", 0,
         "  \xC3\xA9" + std::string(47, 'x') + dot + "w"},
        {"a tab and controls left out of the name", "a\tb\x07" "c\x1b]2;x", {}, "/w", 0, "  abc]2;x" + dot + "w"},
        {"a message's controls as the log keeps them", "", {"a\x07" "c\x1b]2;x"}, "/w", 0, "  a^Gc^[]2;x" + dot + "w"},
        {"an escape sequence in the directory's name", "", {"hi"}, "/tmp/d\x1b]2;x\x07", 0, "  hi" + dot + "d]2;x"},
        {"C1 controls in the session name", "a\xC2\x9B" "31mb", {}, "/w", 0, "  a31mb" + dot + "w"},
        {"a directory of only controls", "", {"hi"}, "/\x1b\x07", 0, "  hi" + dot + "quarnel "},
    };
    for (const TitleCase& c : cases) {
        app::AppState state;
        state.session_title = c.session_title;
        for (const std::string& prompt : c.prompts)
            render::output_log_push(state.output_log, render::TranscriptItemKind::Prompt, prompt);
        state.frame->working_dir = c.working_dir;
        state.turn_running = c.turn_running;
        const std::string title = window_title_build(state);
        EXPECT_EQ(title, c.want) << c.what;
        EXPECT_EQ(title.find('\x1b'), std::string::npos) << c.what;
        EXPECT_EQ(title.find('\x07'), std::string::npos) << c.what;
    }
}

TEST(WindowTitle, TheFirstPromptIsTheOldestPromptItem)
{
    render::TranscriptLog log;
    EXPECT_EQ(output_log_first_prompt_line(log), "");
    render::output_log_push(log, render::TranscriptItemKind::Answer, "an answer first");
    render::output_log_push(log, render::TranscriptItemKind::Prompt, "first\nsecond line");
    render::output_log_push(log, render::TranscriptItemKind::Prompt, "later");
    EXPECT_EQ(output_log_first_prompt_line(log), "first");
}

// The header line: the title in the heading style, then a rule to the right edge when two cells
// or more are left; a title too wide is cut with an ellipsis and gets no rule.
TEST(HeaderLine, FillsTheWidthWithARuleOrCutsTheTitle)
{
    app::AppState state;
    state.theme.styles[size_t(render::ThemeRole::Heading)] = "<h>";
    state.theme.reset = "</>";
    state.session_title = "work";
    state.frame->working_dir = "/p/d\x1b]2;x";
    const std::string dot = " \xC2\xB7 ";
    const std::string rule = "\xe2\x94\x80";
    struct Case {
        uint64_t width;
        std::string want;
    };
    const std::vector<Case> cases = {
        {16, "<h>work" + dot + "d]2;x " + rule + rule + rule + "</>"}, // 12 cells, a space, three of the rule
        {14, "<h>work" + dot + "d]2;x " + rule + "</>"},
        {13, "<h>work" + dot + "d]2;x</>"}, // one cell left: no rule
        {12, "<h>work" + dot + "d]2;x</>"},
        {8, "<h>work" + dot + "\xe2\x80\xa6</>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(header_line_build(state, c.width), c.want) << c.width;
}

} // namespace
} // namespace quarnel::transcript
