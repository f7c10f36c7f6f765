// accounts/credentials/sources.h: every credential the program can see, one row per account, for the
// account views and the account lines; readers only, any thread (each call reads the
// environment, auth.json and the outside programs' files afresh).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/models/account_address.h"
#include "accounts/credentials/auth_store.h"
#include "state/env_source.h"

namespace quarnel::accounts {

// One row of the list. Never holds a secret.
struct CredentialSource {
    std::string address;                        // PROVIDER or PROVIDER/ALIAS
    std::string label;                          // where the credential comes from, one line
    std::string family;                         // "anthropic" or "openai" from an API-key entry, else empty
    std::optional<std::string> endpoint;        // an API-key entry's base, or a Kimi sign-in's
    std::optional<std::string> access_key_hint; // alibaba and alibaba-plan only, masked
    std::vector<std::pair<std::string, std::string>> hosts; // (host, base): Kimi sign-ins only
    bool selected = false;
    bool outside = false;      // an environment variable, an outside program's sign-in, the Muse file
    bool subscription = false; // a sign-in rather than an API key
    bool signed_out = false;   // the account needs a new sign-in
    uint8_t limit_state = 0;   // what the limit registry keeps for the address
    uint8_t interactions_store = 2; // gemini-interactions keys: 1 history kept, 0 not; 2 elsewhere

    bool operator==(const CredentialSource&) const = default;
};

// The rows of the Codex sign-ins kept outside auth.json (the codex program's home, drovik's
// profiles, codex-auth's registry), appended to `rows`. Their readers belong to the Codex back
// end, which installs them at start; until then codex has no row.
using CodexSourceRows = std::function<void(const state::EnvSource& env, const std::optional<state::AccountAddress>& selected,
                                           std::vector<CredentialSource>& rows)>;
void codex_source_rows_install(CodexSourceRows rows);

// The rows in the order of the provider table: environment keys, the outside programs and
// their slots, the Codex accounts, the auth.json entries and the Muse file; then the web
// services' keys and the Linear credential. A source that cannot be read adds no row.
std::vector<CredentialSource> credential_sources_list(const state::EnvSource& env,
                                                      const std::optional<state::AccountAddress>& selected);

// The final label of a Claude Code row (`address` is its text form) from the label built so far:
// the session token, the running claude's version, the sign-out mark and the Anthropic variables
// that the claude child is started without.
std::string claude_code_source_label(const state::EnvSource& env, std::string_view address, std::string label);

// The account a sign-in names: the stored account, else the e-mail address in its access token;
// none when neither names one.
std::optional<std::string> sign_in_account_name(const OAuthCredential& oauth);

// "key · auth.json", or "subscription · {account}" for a sign-in ("subscription" when neither
// the stored account nor the token names one); in the person's language.
std::string auth_entry_source_label(const AuthEntry& entry);

// The rows of the web services' keys (firecrawl to rucaptcha): per service, SERVICE/env when its
// key variable is not blank, then its auth.json entries under every name it is typed as.
std::vector<CredentialSource> web_key_sources(const state::EnvSource& env, const AuthStore& store,
                                              const std::optional<state::AccountAddress>& selected);

// The rows of the Linear credential: linear/env when LINEAR_API_KEY is not blank, then the
// stored Linear entries.
std::vector<CredentialSource> linear_credential_describe(const state::EnvSource& env, const AuthStore& store,
                                                         const std::optional<state::AccountAddress>& selected);

// An AccessKey ID as the views show it: more than 8 characters keep their first 4 and last 3
// around "…"; shorter ones are shown whole.
std::string access_key_id_masked(std::string_view id);

} // namespace quarnel::accounts
