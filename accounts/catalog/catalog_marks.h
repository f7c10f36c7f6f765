// accounts/catalog/catalog_marks.h: small questions about one model on one account answered
// from a loaded models.toml (its speed tiers, its context window and whether to trust it), and
// the one edit of pinning a model to an account's section. The questions are pure, any thread;
// the pin takes the file's lock.
#pragma once

#include "accounts/catalog/models_toml.h"
#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace quarnel::accounts {

inline constexpr uint64_t SPEED_TIER_PRIORITY = 1;
inline constexpr uint64_t SPEED_TIER_ULTRAFAST = 2;
// The `refused` bit that keeps the priority tier from a Claude model.
inline constexpr uint64_t REFUSED_PRIORITY_BIT = uint64_t(1) << 62;

// The bit of a tier word in the `tiers` column: 1 "priority", 2 "ultrafast", 0 any other word.
uint64_t speed_tier_bit(std::string_view tier);

// Whether a tier other than standard is offered for the model on the account: on anthropic and
// claude-code accounts only "priority", for an Opus of 4.8 or later whose `refused` lacks bit 62;
// elsewhere the tier's bit of the model's `tiers` (a model without a row offers none).
bool model_speed_tier_for_account(const std::vector<CatalogAccount>& catalog, std::string_view address,
                                  std::string_view model, std::string_view tier);

struct CatalogWindow {
    uint64_t window = 0; // 0: unknown
    bool trusted = false;
    bool operator==(const CatalogWindow&) const = default;
};
// The model's window, trusted when it is known and not below a prompt size the model accepted.
CatalogWindow catalog_model_window(const std::vector<CatalogAccount>& catalog, std::string_view address,
                                   std::string_view model);

// Marks the model pinned in the account's own section, adding a row for it when the section does
// not list it; false (the file untouched) when it is pinned there already.
Result<bool> catalog_model_pin(const std::filesystem::path& config_dir, std::string_view address,
                               std::string_view model);

} // namespace quarnel::accounts
