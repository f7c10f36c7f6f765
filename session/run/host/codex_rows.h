// session/run/host/codex_rows.h: the rows of the accounts list for Codex sign-ins kept outside
// auth.json (the codex program's home, the drovik terminal's profiles, the codex-auth tool's
// registry); any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "accounts/credentials/sources.h"
#include "platform/error.h"
#include "state/env_source.h"
#include "state/models/account_address.h"

namespace quarnel::session {

// The active profile of the codex program's home.
struct CodexHomeProfile {
    std::string account; // "codex" or codex/LABEL
    std::string label;
};

// One profile of the drovik terminal's profiles.json, in file order.
struct DrovikCodexProfile {
    std::string name;   // empty when the profile has none
    uint64_t number = 0;
    std::string label;  // the profile's own status label; empty when none
    bool signed_in = false; // its auth.json holds tokens or an OPENAI_API_KEY
    bool held = false;
};

// One account of codex-auth's registry.json, in registry order.
struct CodexAuthAccount {
    uint64_t number = 0;
    std::string account_key;
    std::string alias; // empty when none
    std::string email;
    std::string plan;  // empty when none
};

struct CodexAuthRegistry {
    std::vector<CodexAuthAccount> accounts;
    std::string active_account_key;
};

// The readers of the three homes, which belong to the Codex back end; each answers "not
// available yet" until that is installed. None means there is nothing to read.
struct CodexSignInReaders {
    std::function<Result<std::optional<CodexHomeProfile>>(const state::EnvSource&)> home_profile;
    std::function<Result<std::vector<DrovikCodexProfile>>(const state::EnvSource&)> drovik_profiles;
    std::function<Result<std::optional<CodexAuthRegistry>>(const state::EnvSource&)> codex_auth_registry;
};
CodexSignInReaders codex_sign_in_readers_unavailable();

// Appends the rows of the three homes, in that order, to `rows`. A home that cannot be read
// adds no row; its error is handed back so the caller can say why (empty when all were read).
std::vector<Error> codex_accounts_list(const state::EnvSource& env, const std::optional<state::AccountAddress>& current,
                                       std::vector<accounts::CredentialSource>& rows,
                                       const CodexSignInReaders& readers = codex_sign_in_readers_unavailable());

} // namespace quarnel::session
