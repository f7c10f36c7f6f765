// cli/login/post_login_key_check.h: whether a provider accepts a credential, asked with the
// cheapest request it offers (a model list, a key endpoint, a seat-status call), never a model
// turn; used right after a login and by `auth check`. Blocking; the calling thread, whose
// trouble class it sets.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "ai/http/transport_error.h"
#include "session/oneshot/oneshot_printer.h"
#include "accounts/catalog/fetch/catalog_request.h"
#include "accounts/credentials/providers.h"
#include "state/env_source.h"

namespace quarnel::cli {

enum class KeyCheckKind : uint8_t {
    Passed = 0,    // accepted, or nothing to check and that is no fault
    Attention = 1, // the check did not go through; the credential is still written
    Refused = 2,   // cursor-agent's token belongs to someone else; nothing is written
};

struct KeyCheckVerdict {
    KeyCheckKind kind = KeyCheckKind::Passed;
    std::string message;
    bool operator==(const KeyCheckVerdict&) const = default;
};

// Why the calling thread's last check or sign-in failed; `None` until one sets it.
enum class TroubleClass : uint8_t { Key = 0, Network = 1, Access = 2, None = 3 };
TroubleClass trouble_class();
void trouble_class_set(TroubleClass value);

// The account's credential as a check sends it.
struct AccountCredential {
    std::string secret; // the API key or the sign-in's access token
    std::string base;   // the account's base URL override; may be empty
    std::string id;     // the identity recorded at sign-in; may be empty
    std::string api;    // custom accounts: "openai" or "anthropic"
    bool oauth = false; // a stored sign-in rather than an API key
};

using CheckAnswer = accounts::CatalogAnswer;

// The provider-dependent check; never prints.
KeyCheckVerdict key_check_probe(const accounts::ProviderSpec& row, const AccountCredential& credential,
                                const state::EnvSource& env);

// One request: the Connect POST of Devin, Windsurf and Cursor, else a GET with the provider's
// authentication headers and a 15-second time-out. The answer comes back whatever its status; an
// error is the person's text.
std::expected<CheckAnswer, std::string> key_check_request(const accounts::ProviderSpec& row,
                                                          const AccountCredential& credential, std::string_view url,
                                                          uint64_t limit);

// The person's text of a status other than 200, setting the trouble class (401 key, 403 access).
std::string auth_status_message(uint16_t status, std::string_view fallback);

// A transport failure's text; the trouble class becomes `Network`.
std::string transport_error_text(const ai::http::TransportError& error);

// The check after a login: the cursor-agent identity check for an imported Cursor token, else
// key_check_probe; the verdict printed as one line ("attention: " or "quarnel: " before the
// message of the two failing kinds). True only when the verdict refuses the credential.
bool key_check_run(const accounts::ProviderSpec& row, const AccountCredential& credential, bool cursor_import,
                   session::OutputSink& out, const state::EnvSource& env);

} // namespace quarnel::cli
