// accounts/usage/account_switch.h: whether a turn leaves its spent account and for which
// (account, model) pair of the current composite: the composite's sources expanded into pairs,
// ordered by its policy (reserve pairs last), each tested against the limit registry and the back
// end's models. Any thread: every decision reads the registry afresh.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/catalog/models_toml.h"
#include "accounts/usage/limit_texts.h"
#include "accounts/usage/pools.h"
#include "state/models/account_address.h"

namespace quarnel::accounts {

// The configured account set a run works with.
struct AccountsConfig {
    std::vector<std::string> known; // account address texts
    std::vector<CompositeAccount> composites;
    std::optional<std::string> current_label;
    SwitchMode mode = SwitchMode::Auto; // the `limits_switch` setting (never Inherit)
    uint8_t switch_at = 90;             // the `limits_switch_at` percentage; 0 counts as 1
};

struct SourcePair {
    std::string model;
    std::string account;
    bool reserve = false;
    bool operator==(const SourcePair&) const = default;
};

struct SwitchDecision {
    enum class Kind : uint8_t { Stay, SwitchTo, NoEligible };
    Kind kind = Kind::Stay;
    AccountLimitStatus status;                // SwitchTo and NoEligible
    std::optional<SwitchCandidate> candidate; // SwitchTo
    std::optional<EarliestReset> earliest;    // NoEligible, when some reset is recorded
    bool operator==(const SwitchDecision&) const = default;
};

// The composite the current label names (marker and blanks stripped, exact name), or none.
const CompositeAccount* account_current_entry(const AccountsConfig& config);

// The known accounts whose whole text or provider part is the source account; else that account
// itself when it is not empty.
std::vector<std::string> source_accounts(std::span<const std::string> known, std::string_view source_account);
// Every (model, account) pair of the sources in order; a pair met again is a reserve pair only
// when every source yielding it is a reserve. With `filter`, explicit account lists keep only
// known accounts (when any are known).
std::vector<SourcePair> composite_source_pairs(std::span<const CompositeSource> sources,
                                               std::span<const std::string> known, bool filter);
// The same, unfiltered, without the reserve flags.
std::vector<SourcePair> composite_pairs(std::span<const CompositeSource> sources, std::span<const std::string> known);

// The pairs of the current composite a turn of (model, account) may move to, in the order to try.
std::vector<SwitchCandidate> account_candidates_for_model(const AccountsConfig& config, std::string_view model,
                                                          std::string_view account, uint64_t now);
// The candidate may take the turn now: not excluded, not limited, windowed, refused or signed
// out, and below the switch threshold less ten points.
bool account_pick_for_model(const AccountsConfig& config, const SwitchCandidate& candidate, std::string_view model,
                            uint64_t now, std::span<const std::string> excluded);
// Stay, switch to the first usable candidate, or no eligible one (with the earliest recorded reset).
SwitchDecision account_switch_choose(const AccountsConfig& config, std::string_view model, std::string_view account,
                                     uint64_t now, std::span<const std::string> excluded);
// The first usable candidate that is not among the tried "MODEL@ACCOUNT" pairs.
std::optional<SwitchCandidate> account_first_usable(const AccountsConfig& config, std::string_view model,
                                                    std::string_view account, uint64_t now,
                                                    std::span<const std::string> tried,
                                                    std::span<const std::string> excluded);
// The pair (model key, account) comes only from reserve sources.
bool composite_pair_is_reserve(std::span<const CompositeSource> sources, std::span<const std::string> known,
                               std::string_view model, std::string_view account);

// The model text trimmed, cut before the first " · ", trimmed again.
std::string_view switch_model_key(std::string_view model);

} // namespace quarnel::accounts
