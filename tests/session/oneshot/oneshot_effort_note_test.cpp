// The note on the effort level a one-shot run asked for, by how the model takes levels.
#include "session/oneshot/effort_note.h"

#include <gtest/gtest.h>

namespace quarnel::session {
namespace {

// A row whose note is std::nullopt is a level with nothing to report: medium went out as asked,
// and off needs no word where nothing was sent to a model that takes levels or takes none. Off
// still gets a note when the levels are unknown or fixed by the provider.
TEST(OneshotEffortNote, ByHowTheModelTakesLevelsAndWhatTheRequestCarried)
{
    using M = agent::EffortProviderMode;
    const std::optional<std::string> none;
    // The note depends on sent as well as on mode: under Levels, max with nothing sent falls to
    // the provider's default, while max sent as medium counts as fitted.
    const struct {
        std::string level;
        M mode;
        std::optional<std::string> sent;
        std::optional<std::string> note;
    } cases[] = {
        {"high", M::Unknown, none, "effort high: not sent: the provider's levels are unknown"},
        {"off", M::Unknown, none, "effort off: not sent: the provider's levels are unknown"},
        {"high", M::None, none, "effort high: not sent: the model takes no effort level"},
        {"off", M::None, none, std::nullopt},
        {"low", M::Fixed, none, "effort low: fixed by the provider"},
        {"medium", M::Levels, "medium", std::nullopt},
        {"off", M::Levels, none, std::nullopt},
        {"max", M::Levels, none, "effort max: not a provider's level: its default goes"},
        // The exchange fitted the level to one the model lists.
        {"max", M::Levels, "medium", "effort max: fitted to the provider's levels"},
        {"off", M::Fixed, none, "effort off: fixed by the provider"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(oneshot_effort_note_text(c.level, c.mode, c.sent), c.note)
            << c.level << " " << static_cast<int>(c.mode) << " " << c.sent.value_or("-");
}

// The second check sets the word high on an otherwise fresh agent, so the word alone gives no
// note.
TEST(OneshotEffortNote, NothingWithoutARequestedWordOrABoundRecord)
{
    agent::AgentState agent;
    EXPECT_EQ(oneshot_effort_note(agent), std::nullopt);
    agent.effort_text = "high";
    EXPECT_EQ(oneshot_effort_note(agent), std::nullopt);
}

} // namespace
} // namespace quarnel::session
