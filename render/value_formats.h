// render/value_formats.h: the short value texts of the accounts, models and settings windows: a
// span of minutes, dollars, a limit's time span, an account's usage gauge, a model role's label
// and the settings value placeholder, each written under a cell budget. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "render/style_roles.h"

namespace quarnel::render {

// What the accounts window knows of one account's usage. Times are Unix seconds.
struct AccountUsageGauge {
    uint64_t limited_until = 0; // while in the future the quota is spent
    uint64_t resets_at = 0;     // 0: unknown
    uint64_t fetched_at = 0;    // 0: never read
    uint16_t used = USED_NOT_ASKED; // per mille of the quota
    bool needs_sign_in = false;

    static constexpr uint16_t USED_NOT_ASKED = 65535;
    bool operator==(const AccountUsageGauge&) const = default;
};

// "1 h 30 min", "1 h", "45 min"; nothing for 0. Returns the cells written.
uint64_t duration_minutes_text(uint64_t minutes, uint64_t budget, std::string& line);
// "$12.50", "$12.05", "$12", "$0.05". Returns the cells written.
uint64_t dollars_from_cents_text(uint64_t cents, uint64_t budget, std::string& line);
// A span in whole minutes, a started minute counted: "0m", "2m", "1h 1m", "1d 1h" (the unit
// letters in the UI language). Returns the cells left of the budget.
uint64_t duration_short_text(std::string& line, uint64_t seconds, uint64_t budget);

// The gauge of `name`: first among `names` (its gauges first in `gauges`), then among
// `second_names` (theirs after); the default record when neither has it.
AccountUsageGauge account_usage_lookup(std::span<const std::string> names, std::span<const std::string> second_names,
                                       std::span<const AccountUsageGauge> gauges, std::string_view name);

// Eight gauge cells coloured by how much is used, then what the figures say (spent and until
// when, the share used and when it resets, how old the figures are). Returns the cells left.
uint64_t account_usage_cell(uint64_t now, const StyleRoles& roles, const AccountUsageGauge& gauge, uint64_t budget,
                            std::string& line);

// The value cut to the budget, or the Russian placeholder for an empty one. Returns the cells written.
uint64_t settings_value_or_placeholder(std::string_view value, uint64_t budget, std::string& line);

// The label of the one known role in the bit set ("◆ start", "√ checker", ...), else "a role".
std::string_view model_role_label(uint16_t roles);

} // namespace quarnel::render
