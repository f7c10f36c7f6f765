// Which note an effort level gets from what the next request will send.
#include "agent/effort_notes.h"

#include "state/lang/lang.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using Mode = EffortProviderMode;

// Equality comes first: when the level to be sent is the chosen one, no other setting matters.
// Only a difference is explained, by the refused levels and the provider's mode.
TEST(EffortNotes, TheNoteFollowsWhatIsSentAndTheProvidersMode)
{
    struct Case {
        std::optional<std::string> chosen;
        EffortRequestSettings settings;
        EffortNote note;
    };
    // Sending "high" for "max" reads as fitted, but for "xhigh" as refused when "xhigh" is in the
    // list. A listed "high" that is still sent stays as chosen. "off" with nothing sent is as
    // chosen under None, yet fixed by the provider under Fixed.
    const std::vector<Case> cases{
        {std::nullopt, {std::nullopt, false, Mode::Unknown, {}}, EffortNote::AsChosen},
        {"high", {"high", false, Mode::Unknown, {}}, EffortNote::AsChosen},
        {"high", {"high", false, Mode::Fixed, {}}, EffortNote::AsChosen},
        {"high", {"high", false, Mode::Levels, {"high"}}, EffortNote::AsChosen},
        {"max", {"high", false, Mode::Levels, {}}, EffortNote::FittedToLevels},
        {"max", {std::nullopt, false, Mode::Levels, {}}, EffortNote::NotAProviderLevel},
        {"xhigh", {"high", false, Mode::Levels, {"xhigh"}}, EffortNote::RefusedThisSession},
        {"xhigh", {std::nullopt, false, Mode::Levels, {"xhigh"}}, EffortNote::RefusedThisSession},
        {"off", {std::nullopt, true, Mode::Fixed, {}}, EffortNote::AsChosen},
        {"off", {std::nullopt, false, Mode::None, {}}, EffortNote::AsChosen},
        {"off", {std::nullopt, false, Mode::Fixed, {}}, EffortNote::FixedByProvider},
        {"low", {std::nullopt, false, Mode::None, {}}, EffortNote::NoEffortLevel},
        {"low", {std::nullopt, true, Mode::Unknown, {}}, EffortNote::LevelsUnknown},
        {"medium", {"high", false, Mode::Unknown, {}}, EffortNote::LevelsUnknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(effort_note_code(c.settings, c.chosen), c.note) << c.chosen.value_or("(none)");
}

TEST(EffortNotes, TheNotesInBothLanguages)
{
    // A choice sent as made has no text at all, rather than an empty one.
    EXPECT_EQ(effort_note_text(EffortNote::AsChosen), std::nullopt);
    EXPECT_EQ(effort_note_text(EffortNote::FittedToLevels), "fitted to the provider's levels");
    EXPECT_EQ(effort_note_text(EffortNote::LevelsUnknown), "not sent: the provider's levels are unknown");
    // The text function takes no language argument and reads this shared setting, so it must be
    // put back to English below or later tests would see Russian notes.
    state::set_ui_language(state::UiLanguage::Russian);
    EXPECT_EQ(effort_note_text(EffortNote::RefusedThisSession), "отклонён провайдером в этой сессии");
    EXPECT_EQ(effort_note_text(EffortNote::FixedByProvider), "задан провайдером");
    state::set_ui_language(state::UiLanguage::English);
}

} // namespace
} // namespace quarnel::agent
