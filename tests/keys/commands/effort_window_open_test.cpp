// The effort window built by `/effort` and Ctrl+T: the labels of token counts, the output limits
// with the ceiling and the limit in force merged in, the one-level notice, and the cursors.
#include <gtest/gtest.h>

#include "keys/commands/effort_window_open.h"
#include "keys/slash_dispatch.h"
#include "app/confirm_state.h"
#include "app/models/models_state.h"

namespace quarnel::keys {
namespace {

using ai::EffortLevel;

// Builds a ladder's set from the EFFORT_SET_KNOWN bits plus one bit for each level named, at the
// position of the level's enum value. The order of the levels and repeats make no difference to
// the result.
ai::EffortSet set_of(std::initializer_list<EffortLevel> levels)
{
    ai::EffortSet set = ai::EFFORT_SET_KNOWN;
    for (EffortLevel level : levels)
        set |= ai::EffortSet(1u << unsigned(level));
    return set;
}

// Both ways of counting thousands are accepted: 32768 / 1024 and 32000 / 1000 are each "32k".
// Fractions are cut, not rounded, so 1500000 is "1M". Since two different counts can share a
// label, the merging below compares labels.
TEST(EffortWindow, TokenCountsAreLabelledByTheirUnit)
{
    const struct {
        uint64_t tokens;
        std::string_view label;
    } cases[] = {{0, "0"}, {999, "999"}, {32768, "32k"}, {32000, "32k"}, {131072, "128k"}, {200000, "200k"},
                 {1048576, "1M"}, {1000, "1k"}, {2000000, "2M"}, {1500000, "1M"}};
    for (const auto& c : cases)
        EXPECT_EQ(token_count_label(c.tokens), c.label) << c.tokens;
}

TEST(EffortWindow, TheCeilingReplacesItsPowerOfTwoOrJoinsTheList)
{
    using V = std::vector<uint64_t>;
    const V base = {0, 8192, 16384, 32768, 65536, 131072, 262144, 524288, 1048576};
    // A ceiling of 0 stands for none known and adds nothing. The 0 at the head of the list is the
    // "auto" row of the window.
    EXPECT_EQ(output_limit_choices(0), base);
    EXPECT_EQ(output_limit_choices(65536), base) << "a value of the list changes nothing";
    // 32000 and 32768 are both labelled "32k", so the ceiling takes the other's place and no label
    // is shown twice. 100000 has a label of its own and is sorted in; 1500000 displaces 1048576,
    // both being "1M".
    EXPECT_EQ(output_limit_choices(32000), (V{0, 8192, 16384, 32000, 65536, 131072, 262144, 524288, 1048576}));
    EXPECT_EQ(output_limit_choices(100000), (V{0, 8192, 16384, 32768, 65536, 100000, 131072, 262144, 524288, 1048576}));
    EXPECT_EQ(output_limit_choices(1500000), (V{0, 8192, 16384, 32768, 65536, 131072, 262144, 524288, 1500000}));
    EXPECT_EQ(output_limit_choices(4000000), (V{0, 8192, 16384, 32768, 65536, 131072, 262144, 524288, 1048576, 4000000}));

    // A limit in force is merged after the ceiling and wins over it: 32768 pushes out the 32000
    // that had itself replaced it.
    V choices = output_limit_choices(32000);
    token_choice_merge(choices, 32768);
    EXPECT_EQ(choices, (V{0, 8192, 16384, 32768, 65536, 131072, 262144, 524288, 1048576})) << "same label 32k: replaced";
    token_choice_merge(choices, 50000);
    // Index 4 because 0, 8192, 16384 and 32768 come before it; the list stays sorted after each
    // merge.
    EXPECT_EQ(choices[4], 50000u) << "a new label joins at its place";
    const V before = choices;
    // Neither 0 nor a value already present may add a row.
    token_choice_merge(choices, 0);
    token_choice_merge(choices, 8192);
    EXPECT_EQ(choices, before);
}

// The model is held with its account after the "@", while the settings and the sent request in the
// tests below use the bare name.
struct EffortWindowOpen : ::testing::Test {
    app::AppState state;
    void SetUp() override
    {
        state.current_model = "big-model@openai";
        state.current_account = "openai";
    }
    // Reads through to the state on each call, so it shows the window as the latest command built
    // it.
    const app::EffortWindowState& window() const { return state.confirm_windows->effort; }
};

TEST_F(EffortWindowOpen, TheWindowOffersTheLadderWithTheValuesInForceUnderTheCursors)
{
    state.models->effort_ladder.set = set_of({EffortLevel::Low, EffortLevel::Medium, EffortLevel::High});
    state.effort_level = EffortLevel::High;
    // The ceiling of 32000 gives the "auto" row its "32k". The two settings below are the person's
    // own values, and the cursors must land on those instead.
    state.models->output_limit = 32000;
    state.settings.model_output_limits.push_back({"big-model", 16384});
    state.settings.model_windows.push_back({"big-model", 400000});
    const std::optional<KeyOutcome> out = slash_dispatch(state, "/effort");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->variant, OUTCOME_REDRAW);
    ASSERT_TRUE(window().open);
    EXPECT_TRUE(state.transcript.empty()) << "three levels: no notice";
    EXPECT_EQ(window().options[app::EFFORT_LEVELS], (std::vector<std::string>{"low", "medium", "high"}));
    EXPECT_EQ(window().selected[app::EFFORT_LEVELS], 2u);
    EXPECT_EQ(window().options[app::EFFORT_OUTPUT],
              (std::vector<std::string>{"auto \xC2\xB7 32k", "8k", "16k", "32k", "64k", "128k", "256k", "512k", "1M"}));
    // The values run parallel to the labels, so the cursor's index serves for both: 16384 is the
    // third row, "16k".
    EXPECT_EQ(window().output_values[window().selected[app::EFFORT_OUTPUT]], 16384u);
    // The ceiling's own row, "32k" at index 3, is not flagged; 65536 is the first value above
    // 32000.
    EXPECT_EQ(window().over_spec[app::EFFORT_OUTPUT], (std::vector<uint8_t>{0, 0, 0, 0, 1, 1, 1, 1, 1}))
        << "values above the ceiling are flagged";
    EXPECT_EQ(window().context_values[window().selected[app::EFFORT_CONTEXT]], 400000u);
    EXPECT_TRUE(window().title.starts_with("effort \xC2\xB7 output \xE2\x80\x94 big-model@openai \xC2\xB7 levels: "))
        << window().title;
    EXPECT_EQ(window().focused_column, app::EFFORT_LEVELS);
}

TEST_F(EffortWindowOpen, AModelOfOneLevelIsSaidFirstAndTheWindowOpensAllTheSame)
{
    // A sole level of Off means the model cannot reason, and the notice says so. A sole level of
    // High, further down, gets the wording without that claim.
    state.models->effort_ladder.set = set_of({EffortLevel::Off});
    state.models->effort_ladder.source = agent::EffortSource::Documented;
    state.effort_level = EffortLevel::Off;
    ASSERT_TRUE(slash_dispatch(state, "/thinking").has_value());
    ASSERT_FALSE(state.transcript.empty());
    EXPECT_NE(state.transcript.back().find("the model big-model@openai cannot reason: it has one level only "
                                           "\xE2\x80\x94 off (documentation)"),
              std::string::npos)
        << state.transcript.back();
    ASSERT_TRUE(window().open);
    EXPECT_EQ(window().options[app::EFFORT_LEVELS], std::vector<std::string>{"off"});
    EXPECT_EQ(window().selected[app::EFFORT_LEVELS], 0u);

    state.transcript.clear();
    // The remembered notice is cleared along with the lines, so the second notice is judged with
    // nothing left from the first.
    state.last_notice.reset();
    state.models->effort_ladder.set = set_of({EffortLevel::High});
    ASSERT_TRUE(slash_dispatch(state, "/effort").has_value());
    ASSERT_FALSE(state.transcript.empty());
    EXPECT_NE(state.transcript.back().find("the model big-model@openai has one level only \xE2\x80\x94 high (documentation)"),
              std::string::npos)
        << state.transcript.back();
}

// The title names how the level reached the provider once a resolved request of this model and
// account says so, else the ladder's source; so does the status line the refusals end with.
TEST_F(EffortWindowOpen, TheTitleAndTheStatusLineFollowTheLastResolvedRequest)
{
    state.models->effort_ladder.set = set_of({EffortLevel::Low, EffortLevel::Medium, EffortLevel::High});
    state.models->effort_ladder.source = agent::EffortSource::Documented;
    // The level asked for, Xhigh, is not on the ladder. That sets up the request below, in which
    // "high" was sent in its place.
    state.effort_level = EffortLevel::Xhigh;
    ASSERT_TRUE(slash_dispatch(state, "/effort").has_value());
    EXPECT_EQ(window().title, "effort \xC2\xB7 output \xE2\x80\x94 big-model@openai \xC2\xB7 levels: documentation");
    EXPECT_EQ(effort_status_line(state), "low\xC2\xB7medium\xC2\xB7high (documentation)");

    // The model and account match the current ones, so the request counts. Its control takes low
    // and high and has refused xhigh; the line then lists those instead of the ladder's three
    // levels.
    app::SentRequest sent{"big-model", "openai", app::SentEffort::Level, "high", std::nullopt,
                          app::SentControl{app::SentControlKind::Levels, {"low", "high"}, {"xhigh"}, {}}};
    state.status.sent = sent;
    const std::string line =
        "low\xC2\xB7high (refused: xhigh) \xC2\xB7 sent: high \xE2\x80\x94 refused by the provider in this session";
    EXPECT_EQ(effort_status_line(state), line);
    // The title is composed when the window is built, so the command has to run again for the new
    // line to appear in it.
    ASSERT_TRUE(slash_dispatch(state, "/effort").has_value());
    EXPECT_EQ(window().title, "effort \xC2\xB7 output \xE2\x80\x94 big-model@openai \xC2\xB7 levels: " + line);

    // A request not resolved says nothing of the provider's control: the ladder again.
    state.status.sent->control.reset();
    EXPECT_EQ(effort_status_line(state), "low\xC2\xB7medium\xC2\xB7high (documentation)");
}

} // namespace
} // namespace quarnel::keys
