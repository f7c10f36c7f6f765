// The effort probe the worker sends the UI after a turn-like job: the effort control of the
// resolved record as the probe's kind and words, and no probe while nothing was learned.
#include "session/app_event.h"
#include "session/worker/effort_probe_post.h"

#include <gtest/gtest.h>

namespace effort_probe_post_test {

using namespace quarnel;
using namespace quarnel::session;
using ai::capability::ControlState;

// Builds capability records by hand and checks what the effort probe makes of them. One test runs
// a table of resolved records through effort_probe_record and compares kind, word and names. The
// other goes through the agent and its connection and expects neither an event nor anything in the
// UI's channel while no record has been learned.
accounts::ResolvedCapabilities resolved_with(ControlState state, std::vector<std::string> names,
                                             std::optional<std::string> fixed = std::nullopt,
                                             std::optional<std::vector<std::string>> remaining = std::nullopt)
{
    accounts::ResolvedCapabilities resolved;
    resolved.facts.efforts.state = state;
    resolved.facts.efforts.payload.names = std::move(names);
    // Without a fixed word the default effort is left as a new record has it, which is how the
    // table gets a fixed control that names no word.
    if (fixed) {
        resolved.facts.efforts.payload.default_effort.state = ai::capability::DefaultWord::State::Known;
        resolved.facts.efforts.payload.default_effort.value = *fixed;
    }
    // An absent list and a given one differ: absent means the probe falls back on all the names,
    // while a given list takes their place.
    resolved.remaining_efforts = std::move(remaining);
    return resolved;
}

TEST(EffortProbePost, TheEffortControlBecomesTheProbe)
{
    // Names in the record don't imply names in the probe: the unsupported control holds "low" and
    // the fixed one "low" and "high", yet both expect an empty list.
    const struct {
        const char* what;
        accounts::ResolvedCapabilities resolved;
        EffortProbeKind kind;
        std::string word;
        std::vector<std::string> names;
    } cases[] = {
        {"nothing known", resolved_with(ControlState::Unknown, {}), EffortProbeKind::Unknown, "", {}},
        {"no effort control", resolved_with(ControlState::Unsupported, {"low"}), EffortProbeKind::NoControl, "", {}},
        {"a fixed word", resolved_with(ControlState::Fixed, {"low", "high"}, "high"), EffortProbeKind::NativeWord,
         "high", {}},
        {"a fixed control without its word takes the first name", resolved_with(ControlState::Fixed, {"medium"}),
         EffortProbeKind::NativeWord, "medium", {}},
        {"the names it takes", resolved_with(ControlState::Controllable, {"low", "medium", "high"}),
         EffortProbeKind::Names, "", {"low", "medium", "high"}},
        {"the names not refused yet",
         resolved_with(ControlState::Controllable, {"low", "medium", "high"}, std::nullopt,
                       std::vector<std::string>{"low", "high"}),
         EffortProbeKind::Names, "", {"low", "high"}},
    };
    for (const auto& c : cases) {
        const EffortProbeRecord probe = effort_probe_record(c.resolved);
        EXPECT_EQ(probe.kind, c.kind) << c.what;
        EXPECT_EQ(probe.word, c.word) << c.what;
        EXPECT_EQ(probe.names, c.names) << c.what;
    }
}

TEST(EffortProbePost, NothingLearnedYetSendsNoProbe)
{
    agent::AgentState agent;
    agent.model = "m1";
    agent.account_text = "openai";
    turn::TurnConnection connection;
    EXPECT_FALSE(effort_probe_event(agent, connection).has_value()) << "no connection";
    connection.connection.emplace(agent::RecordedAnswers{});
    EXPECT_FALSE(effort_probe_event(agent, connection).has_value()) << "the connection offers no record and none was bound";
    auto [events, sender] = app_event_channel();
    // False is also the answer when there was nothing to send, so the empty channel below is what
    // shows that no event went out.
    EXPECT_FALSE(effort_probe_post(agent, connection, sender));
    EXPECT_FALSE(events->try_pop().has_value());
}

} // namespace effort_probe_post_test
