// state/models/model_ref.h: model references MODEL[@PROVIDER[/ALIAS]] as people write them on
// the command line, in settings and in pickers; pure functions, any thread.
#pragma once

#include "ai/effort.h"
#include "state/models/account_address.h"
#include "platform/error.h"

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::state {

// A reference cut at its last "@"; every part is a slice of the reference or of the account
// in force.
struct ModelRefSplit {
    std::string_view name;                 // the text before the last "@", the whole text without one
    std::optional<std::string_view> account_written; // the text after the last "@"
    std::string_view account;              // the written account, else the account in force
    std::string_view provider;             // the account's part before its first "/"
    std::string_view model;                // the name; on an antigravity account without its effort suffix
    std::optional<ai::EffortLevel> effort; // that suffix's level
};

// The one split of MODEL[@PROVIDER[/ALIAS]]: model names never hold "@", so the account is the
// text after the last one. A reference without "@" is on the account in force (empty: none
// known). Antigravity names carry their effort level as a suffix, which is split off. Nothing
// is trimmed or checked: model_ref_parse does that for typed text.
ModelRefSplit model_ref_split(std::string_view reference, std::string_view account_in_force = {});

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
// The reference as it is typed: "MODEL@ACCOUNT", "MODEL" or "@ACCOUNT" (nothing when it holds
// neither part).
std::string model_ref_display(const ModelRef& ref);
// Whether an auth.json key names this reference: exactly the provider without an account,
// exactly "provider/account" with one.
bool provider_ref_matches(const AccountAddress& ref, std::string_view key);

} // namespace quarnel::state
