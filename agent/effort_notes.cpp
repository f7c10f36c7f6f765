/*
 * Compares the effort level the person chose with what the next request will carry and explains
 * any difference. effort_note_code turns the settings and the choice into a code, and
 * effort_note_text turns that code into a line for the person. The tests for a choice that is
 * honoured come first, so the provider's mode matters only once the choice is known not to go out
 * as it stands.
 */
#include "agent/effort_notes.h"

#include "state/lang/ui_text.h"

#include <algorithm>

namespace quarnel::agent {

EffortNote effort_note_code(const EffortRequestSettings& settings, std::optional<std::string_view> chosen)
{
    if (!chosen)
        return EffortNote::AsChosen;
    if (settings.sent && *settings.sent == *chosen)
        return EffortNote::AsChosen;
    // Here nothing is sent, yet "off" is still honoured, so it must be caught before the mode
    // gives it a note.
    if (!settings.sent && settings.off_by_omission && *chosen == "off")
        return EffortNote::AsChosen;
    switch (settings.mode) {
    case EffortProviderMode::None:
        return *chosen == "off" ? EffortNote::AsChosen : EffortNote::NoEffortLevel;
    case EffortProviderMode::Fixed:
        return EffortNote::FixedByProvider;
    case EffortProviderMode::Levels:
        // A refused level gets its own note even when another level is sent in its place, so this
        // test precedes the one on `sent`.
        if (std::ranges::find(settings.refused, *chosen) != settings.refused.end())
            return EffortNote::RefusedThisSession;
        return settings.sent ? EffortNote::FittedToLevels : EffortNote::NotAProviderLevel;
    case EffortProviderMode::Unknown:
        return EffortNote::LevelsUnknown;
    }
    return EffortNote::LevelsUnknown;
}

std::optional<std::string> effort_note_text(EffortNote note)
{
    std::string_view english;
    switch (note) {
    case EffortNote::LevelsUnknown:
        english = "not sent: the provider's levels are unknown";
        break;
    case EffortNote::NoEffortLevel:
        english = "not sent: the model takes no effort level";
        break;
    case EffortNote::FixedByProvider:
        english = "fixed by the provider";
        break;
    case EffortNote::RefusedThisSession:
        english = "refused by the provider in this session";
        break;
    case EffortNote::FittedToLevels:
        english = "fitted to the provider's levels";
        break;
    case EffortNote::NotAProviderLevel:
        english = "not a provider's level: its default goes";
        break;
    case EffortNote::AsChosen:
        return std::nullopt;
    }
    return state::ui_text(english);
}

} // namespace quarnel::agent
