// The effort window's keys: moving between the columns (with and without speeds), moving along a
// column's values and applying each at once, closing, and a letter that goes on to the input.

#include <gtest/gtest.h>

#include "keys/effort_window_keys.h"
#include "app/app_state.h"
#include "keys/key_outcomes.h"
#include "app/confirm_state.h"

namespace quarnel::keys {
namespace {

using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;

KeyEvent ew_key(KeyTag tag, uint8_t mods = 0) { return {KeyCode::plain(tag), mods}; }
KeyEvent ew_char(char32_t c, uint8_t mods = 0) { return {KeyCode::character(c), mods}; }

struct EwFixture {
    app::AppState state;
    EffortWindowApply apply;
    std::vector<std::string> applied;

    // With `speeds` false the speed column keeps its default options and values, which the section
    // test expects the keys to step over.
    explicit EwFixture(bool speeds = true)
    {
        app::EffortWindowState& effort = state.confirm_windows->effort;
        effort.open = true;
        effort.options[app::EFFORT_LEVELS] = {"low", "medium", "high"};
        // Labels and values are parallel lists: the cursor's index in `options` picks the value at
        // the same index here, so both must keep the same length and order.
        effort.level_values = {ai::EffortLevel::Low, ai::EffortLevel::Medium, ai::EffortLevel::High};
        effort.options[app::EFFORT_OUTPUT] = {"32K", "64K"};
        effort.output_values = {32000, 64000};
        if (speeds) {
            effort.options[app::EFFORT_SPEED] = {"standard", "fast"};
            effort.speed_values = {"", "fast"};
        }
        effort.options[app::EFFORT_CONTEXT] = {"own", "1M"};
        effort.context_values = {0, 1000000};
        // The part from `@` on must not reach the settings: the context window test expects the
        // key `big-model`.
        state.current_model = "big-model@acct";
        apply.level = [this](app::AppState&, ai::EffortLevel level) {
            applied.push_back("level " + std::to_string(int(level)));
            return outcome(OUTCOME_REDRAW);
        };
        apply.output_limit = [this](app::AppState&, uint64_t tokens) {
            applied.push_back("output " + std::to_string(tokens));
            return outcome(OUTCOME_REDRAW);
        };
        apply.speed = [this](app::AppState&, std::string_view tier) {
            applied.push_back("speed " + std::string(tier));
            return outcome(OUTCOME_REDRAW);
        };
        // Returns a different outcome from the other services, so the Ctrl+S test can tell that
        // the service's own outcome is handed back.
        apply.save_as_model_own = [this](app::AppState&) {
            applied.push_back("saved");
            return outcome(OUTCOME_NOTHING);
        };
    }
    app::EffortWindowState& effort() { return state.confirm_windows->effort; }
    app::KeyOutcome key(KeyEvent event) { return effort_window_key(state, event, apply); }
};

TEST(EffortWindowKeys, SectionMovesFollowTheColumnOrder)
{
    struct Step {
        KeyEvent key;
        size_t to;
    };
    struct Case {
        bool speeds;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {true,
         {{ew_key(KeyTag::Left), 0}, {ew_key(KeyTag::Right), 1}, {ew_key(KeyTag::Right), 2}, {ew_key(KeyTag::Right), 3},
          {ew_key(KeyTag::Right), 3}, {ew_key(KeyTag::Tab), 0}, {ew_key(KeyTag::Tab, console::MOD_SHIFT), 1}}},
        // Without speeds: the output limit's right is the context window; Tab wraps from it.
        {false,
         {{ew_key(KeyTag::Right), 1}, {ew_key(KeyTag::Right), 3}, {ew_key(KeyTag::Tab), 0},
          {ew_key(KeyTag::Left, console::MOD_CTRL), 0}, {ew_key(KeyTag::Tab), 1}, {ew_key(KeyTag::Left), 0}}},
    };
    for (const Case& c : cases) {
        // One fixture serves all steps of a case, so a step starts from the column the previous
        // one reached. Without speeds, Right goes from 0 to 1, then to 3, passing over 2.
        EwFixture f(c.speeds);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(f.key(c.steps[i].key).variant, OUTCOME_REDRAW);
            EXPECT_EQ(f.effort().focused_column, c.steps[i].to) << "speeds " << c.speeds << " step " << i;
        }
        // Moving between columns changes the focus and applies no value.
        EXPECT_TRUE(f.applied.empty());
    }
}

// Nine keys leave five entries. Down moves the level index from 0 to 1 (level 2), End to 2 (level
// 3), and Home back to 0 (level 1); the Down and Up at the ends and the two column moves record
// nothing.
TEST(EffortWindowKeys, AValueIsAppliedTheMomentTheCursorMoves)
{
    EwFixture f;
    f.key(ew_key(KeyTag::Down));
    f.key(ew_key(KeyTag::End));
    f.key(ew_key(KeyTag::Down)); // at the last value: nothing
    f.key(ew_key(KeyTag::Home));
    f.key(ew_key(KeyTag::Up)); // at the first: nothing
    f.key(ew_key(KeyTag::Right));
    f.key(ew_key(KeyTag::End));
    f.key(ew_key(KeyTag::Right));
    f.key(ew_key(KeyTag::Down));
    EXPECT_EQ(f.applied, (std::vector<std::string>{"level 2", "level 3", "level 1", "output 64000", "speed fast"}));
    EXPECT_EQ(f.effort().selected[app::EFFORT_LEVELS], 0u);
    // A column keeps its own cursor after the focus has moved on to another.
    EXPECT_EQ(f.effort().selected[app::EFFORT_OUTPUT], 1u);
    EXPECT_TRUE(f.effort().open);
}

// This column writes to the state directly rather than through a service, which is why `applied`
// stays empty at the end.
TEST(EffortWindowKeys, TheContextWindowGoesIntoTheSessionSettings)
{
    EwFixture f;
    f.effort().focused_column = app::EFFORT_CONTEXT;
    f.key(ew_key(KeyTag::Down));
    // An assertion that stops the test, because the next lines read element 0.
    ASSERT_EQ(f.state.settings.model_windows.size(), 1u);
    EXPECT_EQ(f.state.settings.model_windows[0].key, "big-model");
    EXPECT_EQ(f.state.settings.model_windows[0].value, 1000000u);
    EXPECT_EQ(f.state.context_window, 1000000u);
    f.key(ew_key(KeyTag::Up)); // the model's own: the entry goes
    EXPECT_TRUE(f.state.settings.model_windows.empty());
    EXPECT_TRUE(f.applied.empty());
}

// A plain or shifted letter closes the window and is reported as not handled, so the caller can
// still use it. Alt+x and PageDown are swallowed instead: the window stays open and the key counts
// as handled.
TEST(EffortWindowKeys, ClosingKeysAndKeysThatGoOn)
{
    struct Case {
        KeyEvent key;
        uint8_t outcome;
        bool open_after;
    };
    const std::vector<Case> cases = {
        {ew_key(KeyTag::Enter), OUTCOME_REDRAW, false},
        {ew_key(KeyTag::Esc), OUTCOME_REDRAW, false},
        {ew_char('c', console::MOD_CTRL), OUTCOME_REDRAW, false},
        {ew_char('t', console::MOD_CTRL), OUTCOME_REDRAW, false},
        {ew_char('x'), OUTCOME_NOT_HANDLED, false},
        {ew_char('X', console::MOD_SHIFT), OUTCOME_NOT_HANDLED, false},
        {ew_char('x', console::MOD_ALT), OUTCOME_REDRAW, true},
        {ew_key(KeyTag::PageDown), OUTCOME_REDRAW, true},
    };
    for (const Case& c : cases) {
        // A fresh fixture per case, since many of these keys close the window.
        EwFixture f;
        EXPECT_EQ(f.key(c.key).variant, c.outcome) << int(c.key.code.tag()) << " mods " << int(c.key.mods);
        EXPECT_EQ(f.effort().open, c.open_after) << int(c.key.code.tag()) << " mods " << int(c.key.mods);
        EXPECT_TRUE(f.applied.empty());
    }
    // A closed window claims no Down key, even with its columns filled.
    EwFixture closed;
    closed.effort().open = false;
    EXPECT_EQ(closed.key(ew_key(KeyTag::Down)).variant, OUTCOME_NOT_HANDLED);
}

TEST(EffortWindowKeys, CtrlSSavesAndAMissingServiceSaysSo)
{
    EwFixture f;
    EXPECT_EQ(f.key(ew_char('s', console::MOD_CTRL)).variant, OUTCOME_NOTHING);
    EXPECT_EQ(f.applied, (std::vector<std::string>{"saved"}));

    EwFixture bare;
    // Empties all the service callbacks, so the Down below finds no level service to call.
    bare.apply = {};
    bare.key(ew_key(KeyTag::Down));
    EXPECT_EQ(bare.state.flash_text, "the effort level: not available yet");
    // The cursor still moves to index 1 although the level could not be applied; the flash text is
    // what tells the user.
    EXPECT_EQ(bare.effort().selected[app::EFFORT_LEVELS], 1u);
}

} // namespace
} // namespace quarnel::keys
