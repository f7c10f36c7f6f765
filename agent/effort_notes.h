// agent/effort_notes.h: why an effort level the person chose is not sent as chosen, decided from
// what the next request will carry; the /effort view and the status and footer rows show the
// note. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// What the provider makes of effort levels, as the current model and account show it.
enum class EffortProviderMode : uint8_t { Unknown, None, Fixed, Levels };

// The effort part of the next request's settings.
struct EffortRequestSettings {
    std::optional<std::string> sent; // the effort word the request carries
    bool off_by_omission = false;    // "off" is honoured by sending no effort at all
    EffortProviderMode mode = EffortProviderMode::Unknown;
    std::vector<std::string> refused; // levels the provider refused in this session (mode Levels)
};

enum class EffortNote : uint8_t {
    LevelsUnknown = 0,
    NoEffortLevel = 1,
    FixedByProvider = 2,
    RefusedThisSession = 3,
    FittedToLevels = 4,
    NotAProviderLevel = 5,
    AsChosen = 6,
};

EffortNote effort_note_code(const EffortRequestSettings& settings, std::optional<std::string_view> chosen);
// The note in the person's language; none for AsChosen.
std::optional<std::string> effort_note_text(EffortNote note);

} // namespace quarnel::agent
