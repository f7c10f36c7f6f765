// cli/login/login_main.h: the login, check and other verbs of the web-service and Linear
// accounts (they have no chat models); the command's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "session/invocation.h"
#include "session/oneshot/oneshot_printer.h"
#include "accounts/credentials/auth_store.h"
#include "platform/error.h"
#include "state/env_source.h"
#include "state/models/account_address.h"

namespace quarnel::cli {

struct LoginOutcome {
    bool handled = false;
    int exit_code = 0;
};

// Handles the command when its account is a web service or linear and the verb is not
// logout; declines everything else (handled false, nothing written).
LoginOutcome login_main(const session::AccountCommandArgs& command, const state::EnvSource& env, session::OutputSink& out,
                        bool stdin_is_console, const accounts::AuthStore& store);

// A Linear account's credential checked by asking the service whose it is: none when the
// account has none (its stored entry, else LINEAR_API_KEY for `linear` and `linear/env`), else
// the account's description or the service's error.
std::optional<Result<std::string>> linear_key_check(const state::AccountAddress& address,
                                                    const accounts::AuthStore& store, const state::EnvSource& env);

struct LinearCheckText {
    bool failed = false;
    std::string text;
};
// The line of a check: the description, or the error as a failure.
LinearCheckText linear_check_text(const Result<std::string>& outcome);

// After a failed device authorisation: the text with a hint naming the host variable when it
// says "sign-in failed".
std::string sign_in_failed_hint(std::string_view error, std::string_view variable);
// After a failed device-code sign-in: the same test, with the entry-point hint.
std::string entry_point_moved_hint(std::string_view error, std::string_view host_variable);

} // namespace quarnel::cli
