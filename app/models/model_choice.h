// app/models/model_choice.h: a new model or account applied in one place (a choice in the
// models window, a rotation step, a switch the program made, a failover): what belonged to the
// old model dropped, the effort level fitted to the new one, the label rebuilt and the person
// told. UI thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ai/effort.h"
#include "app/fwd.h"

namespace quarnel::app {

struct ModelChoice {
    std::string model;
    std::string account;
    std::string display;                          // the account's display name, may be empty
    std::optional<ai::EffortLevel> effort_override;
};

// Who made the switch.
enum class ModelChoiceCause : uint8_t {
    Person = 0,       // a choice of the person
    Announced = 1,    // the program made it and has already said so
    AfterFailure = 2, // a failover after a failed turn
};

// Applies the choice; answers the level the caller must announce as changed, or none.
std::optional<ai::EffortLevel> app_apply_model_choice(AppState& state, const ModelChoice& choice,
                                                      ModelChoiceCause cause, Instant now);

// The session moved to `account` (at start, a choice of the person or a model reference, a report
// of another thread): what was asked for under another account is dropped, an antigravity
// model's effort suffix becomes the session's effort, and the label is rebuilt.
void tui_set_account(AppState& state, std::string_view account);

// The wanted level fitted to the accepted ones: High becomes Xhigh when only Xhigh is there,
// else the highest accepted level not above it, else Off.
ai::EffortLevel effort_fit(ai::EffortLevel wanted, const ai::EffortList& accepted);

// Sets the session's level for the current model from this session's choice, the settings'
// per-model entry or the default level, fitted to the model. Answers the new level and the
// count of accepted levels when it changed the session's level; none otherwise.
std::optional<std::pair<ai::EffortLevel, size_t>> app_effort_for_model(AppState& state);

} // namespace quarnel::app
