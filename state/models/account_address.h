// state/models/account_address.h: account addresses (PROVIDER[/ALIAS]); pure functions, any
// thread.
#pragma once

#include "ai/effort.h"
#include "platform/error.h"

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::state {

// The name of an account: a provider name and an optional alias. The provider is not looked
// up in the provider table here; that is the caller's business.
struct AccountAddress {
    std::string provider;             // non-empty, never holds "/" or "@"
    std::optional<std::string> alias; // 1-32 bytes of a-z 0-9 _ . -

    bool operator==(const AccountAddress&) const = default;
};

// Slices of the text that was validated; nothing is copied.
struct AccountAddressParts {
    std::string_view provider;
    std::optional<std::string_view> alias;
};

// The shape check of an address. Errors name the whole address ("account address "{}": no
// provider name", "invalid alias in "{}": ...") and have no Russian twin.
Result<AccountAddressParts> account_address_validate(std::string_view text);
// Validates, then copies; the legacy provider name "cursor-cli" is read as "cursor".
Result<AccountAddress> account_address_parse(std::string_view text);
// "provider" or "provider/alias".
std::string account_address_text(const AccountAddress& address);

// The effort suffix of model names lives with the effort words, below the transport.
using ai::ModelEffortSplit;
using ai::model_split_effort_suffix;

} // namespace quarnel::state
