// cli/login/sign_in_flows.h: the seam through which the login command reaches the browser
// sign-in and the Linear viewer look-up; installed once at start-up, then read from the
// command's thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "session/invocation.h"
#include "session/oneshot/oneshot_printer.h"
#include "state/env_source.h"
#include "platform/error.h"

namespace quarnel::cli {

struct LinearSignInFlows {
    // The browser sign-in of a Linear account (PKCE, loopback receiver or pasted callback);
    // prints its own lines and gives the exit code.
    std::function<int(const session::AccountCommandArgs& command, const state::EnvSource& env, session::OutputSink& out,
                      bool stdin_is_console)>
        browser_sign_in;
    // Who the credential belongs to ("Bearer {token}" or a bare key): one line, or the error.
    std::function<Result<std::string>(std::string_view authorization, const state::EnvSource& env)> viewer_describe;
};

// Replaces the flows; a member left empty keeps the built-in one.
void linear_sign_in_flows_install(LinearSignInFlows flows);
const LinearSignInFlows& linear_sign_in_flows();

} // namespace quarnel::cli
