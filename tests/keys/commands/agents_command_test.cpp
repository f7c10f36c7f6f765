// The subagent lines of `/agents`: the number in two cells, the state's glyph, the label, the
// model it runs on, the time since the start or the time it ran, the steps, the tokens with their
// rate, cost and calls approved, the state word and whether it runs in the background.
#include "keys/commands/agents_command.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/frame_state.h"
#include "app/slash_state.h"
#include "state/lang/lang.h"

namespace quarnel::keys {
namespace {

using namespace std::chrono_literals;

app::SubagentEntry ended_after(uint64_t seconds, uint8_t state = 2)
{
    app::SubagentEntry entry;
    entry.kind = "general";
    entry.description = "fix the tests";
    entry.state = state;
    entry.frozen_seconds = seconds;
    entry.frozen_nanos = 0;
    return entry;
}

TEST(SubagentLine, TimeStepsStateAndBackground)
{
    const auto now = std::chrono::steady_clock::now();
    struct Case {
        app::SubagentEntry entry;
        size_t number;
        std::string line;
    };
    app::SubagentEntry running;
    running.kind = "explore";
    running.started = now - 75s;
    running.steps = 1;
    running.backgrounded = true;
    app::SubagentEntry stopping = running;
    stopping.state = 1;
    app::SubagentEntry on_model = ended_after(61);
    on_model.model = "gpt-5.4@openai";
    app::SubagentEntry let_go = ended_after(3661);
    let_go.backgrounded = true;
    let_go.steps = 4;
    const Case cases[] = {
        {ended_after(59), 1, " 1 \xE2\x97\x8F fix the tests \xC2\xB7 59s"},
        {ended_after(61), 12, "12 \xE2\x97\x8F fix the tests \xC2\xB7 1m 01s"},
        {on_model, 5, " 5 \xE2\x97\x8F fix the tests \xC2\xB7 gpt-5.4@openai \xC2\xB7 1m 01s"},
        {let_go, 3, " 3 \xE2\x97\x8F fix the tests \xC2\xB7 1h 01m \xC2\xB7 4 steps"},
        {ended_after(5, 3), 2, " 2 \xE2\x97\x8B fix the tests \xC2\xB7 5s \xC2\xB7 failed"},
        {ended_after(5, 4), 2, " 2 \xE2\x97\x8B fix the tests \xC2\xB7 5s \xC2\xB7 stopped"},
        {running, 4, " 4 \xE2\x97\x90 explore \xC2\xB7 1m 15s \xC2\xB7 1 step \xC2\xB7 in the background"},
        {stopping, 4, " 4 \xE2\x97\x90 explore \xC2\xB7 1m 15s \xC2\xB7 1 step \xC2\xB7 stopping \xC2\xB7 in the background"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(subagent_line(c.number, c.entry, now), c.line);
}

TEST(SubagentLine, TokensTheirRateCostAndApprovals)
{
    const auto now = std::chrono::steady_clock::now();
    struct Case {
        uint64_t input, output, seconds;
        uint64_t cost;
        uint32_t approved;
        std::string text;
    };
    const Case cases[] = {
        {7, 0, 10, 0, 0, "7 tok"},
        {999, 0, 10, 0, 0, "999 tok"},
        {600, 400, 10, 0, 0, "1.0k tok \xC2\xB7 40 tps"},
        {2'000'000, 500'000, 0, 0, 0, "2.5M tok"},
        {100, 50, 20, 120'000'000'000, 2, "150 tok \xC2\xB7 2 tps \xC2\xB7 ~$0.12 \xC2\xB7 2 approved"},
    };
    for (const Case& c : cases) {
        app::SubagentEntry entry = ended_after(c.seconds);
        entry.usage.input = c.input;
        entry.usage.output = c.output;
        entry.cost = c.cost;
        entry.cost_known = c.cost != 0;
        entry.auto_approvals = c.approved;
        std::string text;
        subagent_tokens_text(entry, text, now);
        EXPECT_EQ(text, c.text) << c.input << "+" << c.output;
    }
    app::SubagentEntry entry = ended_after(3);
    entry.usage.output = 30;
    EXPECT_EQ(subagent_line(1, entry, now), " 1 \xE2\x97\x8F fix the tests \xC2\xB7 3s \xC2\xB7 30 tok \xC2\xB7 10 tps");
    // An ended one's rate is over the whole seconds it ran: 1.9 s count as 1, 0.9 s as none.
    entry = ended_after(1);
    entry.frozen_nanos = 900'000'000;
    entry.usage.output = 30;
    EXPECT_EQ(subagent_line(1, entry, now), " 1 \xE2\x97\x8F fix the tests \xC2\xB7 1s \xC2\xB7 30 tok \xC2\xB7 30 tps");
    entry.frozen_seconds = 0;
    EXPECT_EQ(subagent_line(1, entry, now), " 1 \xE2\x97\x8F fix the tests \xC2\xB7 0s \xC2\xB7 30 tok");
}

// The types paragraph, English in either language: a type without a description shows its name.
TEST(SubagentTypes, TheParagraphNamesEachTypeInEnglish)
{
    app::AppState state;
    state::set_ui_language(state::UiLanguage::Russian);
    EXPECT_EQ(subagent_types_text(state), "there are no subagents: the tasks go on their own");
    state.slash->subagent_types = {{"general", "A whole task"}, {"bare", ""}};
    EXPECT_EQ(subagent_types_text(state), "the subagent types (the model calls them, with the task tool):\n"
                                          "  general \xE2\x80\x94 A whole task\n  bare");
    state::set_ui_language(state::UiLanguage::English);
}

} // namespace
} // namespace quarnel::keys
