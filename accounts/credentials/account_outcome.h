// accounts/credentials/account_outcome.h: what the outside programs' account commands (claude-code
// and agy-cli slots) write to and end with: a text sink with write and flush, and the outcome
// the command line and the terminal UI read; the command's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/catalog/builtin/fetched_catalog.h"
#include "platform/error.h"
#include "state/models/account_address.h"

namespace quarnel::accounts {

class AccountOutput {
public:
    virtual ~AccountOutput() = default;
    virtual void write(std::string_view text) = 0;
    virtual void flush() = 0;
};

struct AccountCommandOutcome {
    std::optional<state::AccountAddress> first_account;
    std::optional<state::AccountAddress> second_account;
    std::optional<std::vector<ClaudeModelInfo>> models;
    bool failed = false;
};

// Writes the text and a newline, and leaves a failed outcome with empty fields.
inline void account_outcome_fail_text(AccountCommandOutcome& outcome, AccountOutput& out, std::string_view text)
{
    out.write(std::string(text) + "\n");
    out.flush();
    outcome = AccountCommandOutcome{};
    outcome.failed = true;
}

inline void account_outcome_fail_error(AccountCommandOutcome& outcome, AccountOutput& out, const Error& error)
{
    account_outcome_fail_text(outcome, out, error.message());
}

} // namespace quarnel::accounts
