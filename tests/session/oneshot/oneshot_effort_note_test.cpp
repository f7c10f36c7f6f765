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
        ModelEffortKind kind;
        std::optional<std::string> note;
    } cases[] = {
        {"high", ModelEffortKind::Unknown, "effort high: not sent: the provider's levels are unknown"},
        {"off", ModelEffortKind::Unknown, "effort off: not sent: the provider's levels are unknown"},
        {"high", ModelEffortKind::NoLevel, "effort high: not sent: the model takes no effort level"},
        {"off", ModelEffortKind::NoLevel, std::nullopt},
        {"low", ModelEffortKind::Fixed, "effort low: fixed by the provider"},
        {"medium", ModelEffortKind::Levels, std::nullopt},
        {"off", ModelEffortKind::Levels, std::nullopt},
        {"max", ModelEffortKind::Levels, "effort max: not a provider's level: its default goes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(effort_note_text(c.level, c.kind, ladder), c.note) << c.level << " " << static_cast<int>(c.kind);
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
