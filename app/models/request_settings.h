// app/models/request_settings.h: bringing what depends on the request settings up to date after a
// change of model, account, effort, settings or model lists: what requests for each model record
// of the accounts window would carry (ladder, effort, output limit, speed tier, roles, warnings),
// whether the effort in force differs from the saved one, and whether the settings hold
// unwritten edits; UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "accounts/catalog/models_toml.h"
#include "app/app_state.h"

namespace quarnel::app {

// Fills every model record's request fields, sets `effort_differs`, then the unsaved-edits flag.
void app_refresh_request_settings(AppState& state);
// The same after one account's model list changed, the other records being up to date: only
// that account's records and the current account's are worked out again.
void app_refresh_request_settings_for_list(AppState& state, std::string_view account);

// The largest output the current model takes, 0 when unknown: what an effort probe of the
// current pair reported; without one, what the account reported for the model, else the
// catalog's figure.
uint32_t app_max_output_tokens(const AppState& state);

// The output limit a request of the current model asks for at `level` when none is configured:
// the model family's ladder at the level within the largest output above.
uint32_t app_effort_output_limit(const AppState& state, ai::EffortLevel level);

// The speed tiers offered for a model and those usable on the account (bit 0 priority, bit 1
// ultrafast), for the tier mode of an effort probe (4 and 8 and 0 are known; any other offers
// nothing).
inline constexpr uint8_t SPEED_PRIORITY = 1;
inline constexpr uint8_t SPEED_ULTRAFAST = 2;
struct SpeedOffers {
    uint8_t offered = 0;
    uint8_t usable = 0;
    bool operator==(const SpeedOffers&) const = default;
};
SpeedOffers model_speed_offers(const std::vector<accounts::CatalogAccount>& catalog, uint8_t tier_mode,
                               std::string_view account, std::string_view model);

// The role marks, rotation place and effort of one record, from the settings in use and the
// saved ones, the current pair and level, and the levels the record's model takes.
struct RowRequestEffort {
    uint16_t marks = 0;
    uint8_t rotation_position = 0;
    std::optional<ai::EffortLevel> shown_effort;
    bool effort_configured = false;
    bool operator==(const RowRequestEffort&) const = default;
};
RowRequestEffort row_request_effort(const state::Settings& in_use, const state::Settings& saved,
                                    std::string_view reference, std::string_view current_model,
                                    std::string_view current_account, ai::EffortLevel effort_level,
                                    const ai::EffortList& levels);

// The service tier requests for a model on an account carry: "priority", "ultrafast" or empty.
// The model's entry of the settings' tiers decides ("standard" and an empty word: none; on a
// claude-code or anthropic account any other word is "priority"); without one the `service_tier`
// key, only where the catalog offers that tier for the model on the account.
std::string_view service_tier_for_account(const AppState& state, std::string_view model, std::string_view account);

} // namespace quarnel::app
