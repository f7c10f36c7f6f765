// cli/login/account_endpoint.h: the rules for an account's endpoint override and API type, and
// the key-less change of a saved account's endpoint; any thread (the store's lock serialises
// processes).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/providers.h"
#include "platform/error.h"
#include "state/models/account_address.h"

namespace quarnel::cli {

struct EndpointOverride {
    std::string url; // empty: the provider's own address
    std::string api; // custom only: "openai" or "anthropic"
    std::optional<std::string> thinking_off;
};

inline constexpr std::string_view CLOUDFLARE_ACCOUNTS_BASE = "https://api.cloudflare.com/client/v4/accounts";
inline constexpr std::string_view KIMI_CODING_ADDRESS = "https://api.kimi.com/coding/v1/messages";
inline constexpr std::string_view KIMI_CODING_BASE = "https://api.kimi.com/coding/v1";
// The second host a Kimi sign-in may be served from, through its coding API.
inline constexpr std::string_view KIMI_SECOND_CODING_BASE = "https://api.moonshot.ai/coding/v1";

// Checks --url and --api for the provider's row: the override to store, or the refusal.
Result<EndpointOverride> endpoint_override_check(const accounts::ProviderSpec& row, std::string_view url,
                                                 std::string_view api);

// Changes the endpoint of a saved account without a key, then writes the store.
Result<std::string> account_endpoint_update(accounts::AuthStore& store, const accounts::ProviderSpec& row,
                                            const state::AccountAddress& address, const EndpointOverride& endpoint);

// "{display name}" or "{display name} ({alias})".
std::string account_label(const accounts::ProviderSpec& row, const state::AccountAddress& address);

// The refusal of PROVIDER/env as an account of auth.json, filled with the address.
inline constexpr std::string_view ENV_ACCOUNT_REFUSAL =
    "`{}` is a key from an environment variable: auth.json never has such an account";

// The account a typed alias names under the row's provider: none or an empty one is the primary
// account, PROVIDER/NAME and NAME are the same, and `env` (the environment's key) is refused.
Result<state::AccountAddress> account_address_for(const accounts::ProviderSpec& row, std::optional<std::string_view> alias);

// The stored form of --thinking-off: omit, disable or native:VALUE.
Result<std::string> thinking_off_parse(std::string_view text);

std::string address_not_written_text(std::string_view error);
std::string device_code_host_only_text(std::string_view account);
// The two hosts a Kimi device-code sign-in may use.
bool kimi_device_host(std::string_view url);

} // namespace quarnel::cli
