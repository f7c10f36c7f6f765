// accounts/credentials/endpoint_names.h: small decisions about endpoint addresses and account names
// that run set-up, the catalogs, the account commands and the UI's host services share; pure
// functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "state/models/account_address.h"
#include "state/env_source.h"
#include "platform/error.h"

namespace quarnel::accounts {

// The Cloudflare account ID of an address: cloudflare_accounts_lookup in
// accounts/catalog/fetch/cloudflare_account.h.

// True for an Alibaba Model Studio workspace chat endpoint:
// https://WORKSPACE.REGION-DOMAIN/compatible-mode/v1/chat/completions, WORKSPACE being letters,
// digits and "-" and never "token-plan".
bool alibaba_workspace_endpoint(std::string_view address);

// A short label for an address's host: the first label after "www."/"api." is dropped, or an IP
// address whole ("https://api.example.com/v1" gives "example").
std::string url_host_short_name(std::string_view address);

// The accounts whose whole turns run in an agent service or program of their own.
bool account_is_outside_agent(std::string_view account);

// One model choice: an account (optional on the first side) and a model name.
struct ModelChoiceRef {
    std::optional<state::AccountAddress> account;
    std::optional<std::string> model;
};

// Whether two choices name the same model; antigravity models compare without their effort
// suffix.
bool model_choice_matches(const ModelChoiceRef& first, const state::AccountAddress& second_account,
                          const std::optional<std::string>& second_model);

// The endpoint override a UI request's account uses: --url, else QUARNEL_BASE_URL, and only
// when the request's account is the one the run started with (none otherwise).
std::optional<std::string> run_endpoint_override(const std::optional<state::AccountAddress>& started,
                                                 const state::AccountAddress& resolved,
                                                 const std::optional<std::string>& url, const state::EnvSource& env);

// "{file} was not written: {error}", in the UI language.
std::string not_written_message(std::string_view file, const Error& error);

} // namespace quarnel::accounts
