// The note on the effort level a one-shot run asked for, by how the model takes levels.
#include "session/oneshot/effort_note.h"

#include <gtest/gtest.h>

namespace quarnel::session {
namespace {

TEST(OneshotEffortNote, ByHowTheModelTakesLevels)
{
    const std::vector<std::string> ladder = {"low", "medium", "high"};
    const struct {
        std::string level;
        agent::EffortProviderMode mode;
        std::optional<std::string> note;
    } cases[] = {
        {"high", agent::EffortProviderMode::Unknown, "effort high: not sent: the provider's levels are unknown"},
        {"off", agent::EffortProviderMode::Unknown, "effort off: not sent: the provider's levels are unknown"},
        {"high", agent::EffortProviderMode::None, "effort high: not sent: the model takes no effort level"},
        {"off", agent::EffortProviderMode::None, std::nullopt},
        {"low", agent::EffortProviderMode::Fixed, "effort low: fixed by the provider"},
        {"medium", agent::EffortProviderMode::Levels, std::nullopt},
        {"off", agent::EffortProviderMode::Levels, std::nullopt},
        {"max", agent::EffortProviderMode::Levels, "effort max: not a provider's level: its default goes"},
        {"off", agent::EffortProviderMode::Fixed, "effort off: fixed by the provider"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(oneshot_effort_note_text(c.level, c.mode, ladder), c.note) << c.level << " " << static_cast<int>(c.mode);
}

TEST(OneshotEffortNote, NothingWithoutARequestedWordOrABoundRecord)
{
    agent::AgentState agent;
    EXPECT_EQ(oneshot_effort_note(agent), std::nullopt);
    agent.effort_text = "high";
    EXPECT_EQ(oneshot_effort_note(agent), std::nullopt);
}

} // namespace
} // namespace quarnel::session
