// accounts/usage/limit_texts.h: the one-line texts that say which account is spent, why, when it
// comes back and where a turn went instead. Any thread; each reads the limit registry afresh.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/usage/limit_registry.h"

namespace quarnel::accounts {

// The (account, model) pair a turn may move to; `model_changes` when the turn had another model.
struct SwitchCandidate {
    std::string account;
    std::optional<std::string> model;
    bool model_changes = false;
    bool operator==(const SwitchCandidate&) const = default;
};

// The first account of a composite to come back when none is eligible now.
struct EarliestReset {
    std::string account;
    uint64_t until = 0;
    bool operator==(const EarliestReset&) const = default;
};

// "under a minute", "42m", "3h", "3h05m", "2d", "2d 4h".
std::string limit_duration_text(uint64_t seconds);

// The account's open limit and fullest window for the model.
AccountLimitStatus account_limit_status(std::string_view account, std::string_view model, uint64_t now);

// "openai/work is spent (opus) (retry in 2h)", "openai/work at 95% of 5h (resets in 1h05m)".
std::string limit_status_text(const AccountLimitStatus& status, uint64_t now);
// "limits: …, no eligible account to switch to — next recorded reset/retry: … in …".
std::string limit_no_switch_text(const AccountLimitStatus& status, const std::optional<EarliestReset>& earliest,
                                 uint64_t now);
// "limits: … → target · another model · cache starts cold".
std::string limit_switch_text(const AccountLimitStatus& status, const SwitchCandidate& target, uint64_t now);
// "limits: back from the reserve RESERVE → target · cache starts cold", in the person's language.
std::string limit_reserve_return_text(std::string_view reserve, const SwitchCandidate& target);

} // namespace quarnel::accounts
