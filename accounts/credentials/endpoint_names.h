// accounts/credentials/endpoint_names.h: small decisions about endpoint addresses and account names
// that run set-up, the catalogs, the account commands and the UI's host services share; pure
// functions, any thread.
#pragma once

#include <string>
#include <string_view>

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

// "{file} was not written: {error}", in the UI language.
std::string not_written_message(std::string_view file, const Error& error);

} // namespace quarnel::accounts
