// cli/account_args.h: the small argument language of `login`, `logout` and `auth`; pure
// functions (the UI language picks the wording of errors), any thread.
#pragma once

#include "session/invocation.h"
#include "cli/option_values.h"
#include "platform/error.h"

#include <string>
#include <string_view>

namespace quarnel::cli {

// The verb of a first word "login", "logout" or "auth"; none for any other word.
std::optional<session::AccountVerb> account_verb_from_word(std::string_view word);

// Parses the arguments after the first word (whose verb is given) and runs the combination
// check. There is no "--" separator here.
Result<session::AccountCommandArgs> cli_parse_account_args(session::AccountVerb first, ArgSeq& args);
// --all, --primary, --paste, --no-browser, --no-check, --dry-run, --access-key, --import.
bool cli_account_flag(session::AccountCommandArgs& record, std::string_view name);
// A positional word: the verb of a bare `auth`, else the account (a later one replaces it).
Result<void> cli_account_word(session::AccountCommandArgs& record, std::string_view word);
// Trimmed, non-empty, without "@" or white space; gives the trimmed value.
Result<std::string> cli_check_model_name(std::string_view value);
// Trimmed: omit, disable or native: followed by a non-blank value; gives the trimmed value.
Result<std::string> cli_check_thinking_off(std::string_view value);
// Exactly "local" or "cloud".
Result<session::InteractionsHistory> cli_parse_interactions_history(std::string_view value);
// The flags that belong to one verb, checked together after the parse.
Result<void> cli_check_account_flags(const session::AccountCommandArgs& record);

} // namespace quarnel::cli
