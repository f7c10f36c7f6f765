// `/note` outside the drovik terminal: the state line, the mode words (exact, lower case) that
// switch this session's mode, and every other text refused for want of the terminal.
#include <gtest/gtest.h>

#include <algorithm>

#include "keys/commands/note_command.h"
#include "keys/slash_dispatch.h"

namespace quarnel::keys {
namespace {

bool shown(const app::AppState& state, std::string_view text)
{
    return std::any_of(state.transcript.begin(), state.transcript.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

TEST(NoteCommand, TheStateLineReadsAnUnsetModeAsMilestones)
{
    app::AppState state;
    ASSERT_TRUE(slash_dispatch(state, "/note").has_value());
    EXPECT_TRUE(shown(state, "drovik notes: mode=milestones, bridge=inactive (not fullscreen in drovik)"));
}

TEST(NoteCommand, ModeWordsSwitchTheModeAndOtherTextsNeedTheTerminal)
{
    app::AppState state;
    ASSERT_TRUE(slash_dispatch(state, "/note off").has_value());
    EXPECT_EQ(state.settings.notes, state::NotesMode::Off);
    EXPECT_TRUE(shown(state, "drovik notes mode set to `off`"));
    ASSERT_TRUE(slash_dispatch(state, "/notes auto").has_value());
    EXPECT_EQ(state.settings.notes, state::NotesMode::Auto);
    for (const char* line : {"/note on", "/note AUTO", "/note false", "/note save", "/note fixed the parser"}) {
        app::AppState fresh;
        ASSERT_TRUE(slash_dispatch(fresh, line).has_value()) << line;
        EXPECT_TRUE(shown(fresh, NOTE_NOT_IN_DROVIK)) << line;
        EXPECT_EQ(fresh.settings.notes, state::NotesMode::Unset) << line;
    }
}

} // namespace
} // namespace quarnel::keys
