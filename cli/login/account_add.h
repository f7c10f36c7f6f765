// cli/login/account_add.h: saving a typed key of an account into auth.json under its lock;
// any thread (the lock serialises processes).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "state/env_source.h"
#include "platform/error.h"

namespace quarnel::cli {

struct AccountAddOptions {
    std::optional<std::string> key;
    std::optional<std::string> url;
    std::optional<std::string> api;
    std::optional<std::string> thinking_off;
};

// How long a key's save waits for auth.json.lock.
inline constexpr uint64_t ACCOUNT_ADD_LOCK_WAIT_SECONDS = 10;

// Stores an API key (and an optional endpoint, API type and reasoning switch) under PROVIDER
// or PROVIDER/ALIAS: the message to show, or the error text. Without a key the endpoint of a
// saved account changes (a custom account without an entry is stored with an empty key).
Result<std::string> account_add(std::string_view provider, std::optional<std::string_view> alias,
                                const AccountAddOptions& options, const state::EnvSource& env);

// What account_add saves, told apart: the note of a damaged auth.json set aside, and the line.
struct AccountAddAnswer {
    std::optional<std::string> set_aside;
    std::string line;
};

// account_add without the command line's "quarnel: " before the set-aside note.
Result<AccountAddAnswer> account_add_apply(std::string_view provider, std::optional<std::string_view> alias,
                                           const AccountAddOptions& options, const state::EnvSource& env);

// "account not written down: {}".
std::string account_not_written_text(std::string_view error);

} // namespace quarnel::cli
