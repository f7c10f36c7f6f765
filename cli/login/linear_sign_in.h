// cli/login/linear_sign_in.h: the Linear browser sign-in (PKCE on the fixed loopback port 8484,
// or a pasted callback), the saving of its entry, and the look-up of who a Linear credential
// belongs to; the command's thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "session/invocation.h"
#include "session/oneshot/oneshot_printer.h"
#include "accounts/credentials/auth_store.h"
#include "state/env_source.h"
#include "platform/error.h"

namespace quarnel::cli {

// Prints its own lines and gives the exit code.
int linear_browser_sign_in(const session::AccountCommandArgs& command, const state::EnvSource& env, session::OutputSink& out,
                           bool stdin_is_console);

// "{name} ({email}) · {organisation} · teams: {keys}", or the client's error. The authorization
// is "Bearer {token}" for a sign-in or the bare API key.
Result<std::string> linear_viewer_describe(std::string_view authorization, const state::EnvSource& env);

struct LinearSaved {
    int exit_code = 0;   // 0 saved; 1 or 2 when the failure was already reported
    std::string path;    // auth.json
};
LinearSaved linear_credential_save(const std::filesystem::path& config_dir, const state::AccountAddress& address,
                                   const accounts::OAuthCredential& entry, session::OutputSink& out);

} // namespace quarnel::cli
