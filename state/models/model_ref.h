// state/models/model_ref.h: model references MODEL[@PROVIDER[/ALIAS]] as people write them on
// the command line, in settings and in pickers; pure functions, any thread.
#pragma once

#include "state/models/account_address.h"
#include "platform/error.h"

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::state {

// At least one of the two parts is present.
struct ModelRef {
    std::optional<std::string> model;
    std::optional<AccountAddress> account;

    bool operator==(const ModelRef&) const = default;
};

// The mark before a composite account's name.
inline constexpr std::string_view COMPOSITE_MARK = "\u2756";

// Trims the text; a leading composite mark is dropped when no "@" follows it. The account
// part is the text after the last "@". Errors are one line in the UI language (the account
// address errors stay English).
Result<ModelRef> model_ref_parse(std::string_view text);

// A bare provider name: the whole text, with no "/" or "@" in it. Errors read
// "invalid provider name "{text}": {reason}". The row is looked up elsewhere.
Result<AccountAddress> provider_ref_parse(std::string_view text);
// "provider" or "provider/account".
std::string provider_ref_display(const AccountAddress& ref);
// Whether an auth.json key names this reference: exactly the provider without an account,
// exactly "provider/account" with one.
bool provider_ref_matches(const AccountAddress& ref, std::string_view key);

} // namespace quarnel::state
