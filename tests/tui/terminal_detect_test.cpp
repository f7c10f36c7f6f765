/*
 * Checks how the terminal's environment and size become the UI's starting state. Each test passes
 * its variables through a lookup built from a map, so the process's real environment plays no part
 * in what that lookup returns. The colour cases run a table through the depth detection alone,
 * while the layout cases build a whole context and read the widths, the view and the transcript
 * from it.
 */
#include "tui/terminal_detect.h"

#include <gtest/gtest.h>

#include <map>

namespace quarnel::tui {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars)
{
    // The map moves into the closure, so the lookup stays valid after this function returns. An
    // unset name gives nullopt, while a variable set to "" gives an empty string.
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto found = vars.find(std::string(name));
        if (found == vars.end())
            return std::nullopt;
        return found->second;
    };
}

TEST(ColourDepth, DecidedFromTheTerminalsVariablesInOrder)
{
    // Rows with two variables fix the precedence: COLORTERM=24bit wins over TERM=linux, which
    // alone gives Ansi16. Others fix the matching: TRUECOLOR in capitals and an empty WT_SESSION
    // both fall back to Palette256, as does linux-x.
    const struct {
        std::map<std::string, std::string> vars;
        ColourDepth depth;
    } cases[] = {
        {{}, ColourDepth::Palette256},
        {{{"COLORTERM", "truecolor"}}, ColourDepth::TrueColour},
        {{{"COLORTERM", "24bit"}, {"TERM", "linux"}}, ColourDepth::TrueColour},
        {{{"COLORTERM", "TRUECOLOR"}}, ColourDepth::Palette256},
        {{{"WT_SESSION", ""}}, ColourDepth::Palette256},
        {{{"WT_SESSION", "x"}, {"TERM", "vt100"}}, ColourDepth::TrueColour},
        {{{"KITTY_WINDOW_ID", "1"}}, ColourDepth::TrueColour},
        {{{"KONSOLE_VERSION", "230"}}, ColourDepth::TrueColour},
        {{{"TERM_PROGRAM", "WezTerm"}}, ColourDepth::TrueColour},
        {{{"TERM_PROGRAM", "wezterm"}}, ColourDepth::Palette256},
        {{{"TERM", "xterm-256color"}}, ColourDepth::Palette256},
        {{{"TERM", "myfootterm"}}, ColourDepth::TrueColour},
        {{{"TERM", "xterm-direct"}}, ColourDepth::TrueColour},
        {{{"TERM", "xterm-16color"}}, ColourDepth::Ansi16},
        {{{"TERM", "linux"}}, ColourDepth::Ansi16},
        {{{"TERM", "xterm-color"}}, ColourDepth::Ansi16},
        {{{"TERM", "linux-x"}}, ColourDepth::Palette256},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& [name, value] : c.vars)
            trace += name + "=" + value + " ";
        SCOPED_TRACE(trace);
        EXPECT_EQ(colour_depth_detect(env_of(c.vars)), c.depth);
    }
}

TEST(TerminalDetect, LaysTheStateOutForTheWindow)
{
    TuiStartParams params;
    params.fullscreen = true;
    params.start_notice = "hello there";
    params.settings.sidebar = state::SidebarMode::Wide;
    const struct {
        uint16_t cols, rows;
        uint16_t content;
        // The panel width is expected even where the panel takes no room: 80 columns leave content
        // at 80, but 137 leave 137 - 34 = 103 and 138 leave 138 - 52 = 86.
        uint64_t panel;
    } cases[] = {{0, 0, 1, 34}, {80, 24, 80, 34}, {137, 40, 103, 34}, {138, 40, 86, 52}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cols);
        std::unique_ptr<UiContext> ui = terminal_detect(params, c.cols, c.rows, env_of({}));
        const app::AppState& state = *ui->app.state;
        EXPECT_EQ(state.term_cols, std::max<uint16_t>(c.cols, 1));
        EXPECT_EQ(state.term_rows, std::max<uint16_t>(c.rows, 1));
        EXPECT_EQ(state.content_width, c.content);
        EXPECT_EQ(state.side_panel_widths[0], c.panel);
        // Wrapping has a floor of 8: a reported width of 0 gives content 1 but wraps at 8.
        EXPECT_EQ(state.stream_wrap_width, std::max<uint64_t>(c.content, 8));
        EXPECT_TRUE(ui->screen->fullscreen());
        EXPECT_EQ(ui->app.view, ui->screen.get());
        // Must stop the test here, since back() on an empty transcript is undefined.
        ASSERT_FALSE(state.transcript.empty());
        EXPECT_NE(state.transcript.back().find("hello there"), std::string::npos);
    }
}

TEST(TerminalDetect, InlineHasNoSidePanel)
{
    TuiStartParams params;
    params.fullscreen = false;
    // At 200 columns a full-screen layout would have room for the panel, so the full content width
    // comes from inline mode.
    std::unique_ptr<UiContext> ui = terminal_detect(params, 200, 50, env_of({}));
    EXPECT_EQ(ui->app.state->content_width, 200);
    EXPECT_FALSE(ui->screen->fullscreen());
    EXPECT_TRUE(ui->app.state->transcript.empty());
}

} // namespace
} // namespace quarnel::tui
