// cli/codex/codex_login.h: `quarnel login codex[/NAME]` and `quarnel logout codex/NAME`, which
// sign in and out through the codex program and file named sign-ins in drovik's store or with
// codex-auth; the calling thread.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "accounts/codex/store.h"
#include "session/oneshot/oneshot_printer.h"
#include "state/env_source.h"
#include "state/models/account_address.h"

namespace quarnel::cli {

// Where a new sign-in of an e-mail goes.
struct CodexTargetProfile {
    uint32_t number = 0;
};
struct CodexTargetRegistry {
    accounts::CodexRegistryAccount account;
};
struct CodexTargetNewProfile {
    std::optional<std::string> alias;
};
struct CodexTargetRefusal {
    std::string message;
};
using CodexSigninTarget = std::variant<CodexTargetProfile, CodexTargetRegistry, CodexTargetNewProfile, CodexTargetRefusal>;

CodexSigninTarget codex_signin_target(const state::EnvSource& env, const state::AccountAddress& named, std::string_view email);

// The account that now holds the sign-in, or none (the failure already printed).
std::optional<state::AccountAddress> codex_login_command(const state::EnvSource& env, bool can_ask,
                                                         const state::AccountAddress& address, session::OutputSink& out);
bool codex_logout_command(const state::EnvSource& env, const state::AccountAddress& address, session::OutputSink& out);
// `login codex/?`: one line per Codex sign-in this program can use ("ADDRESS  EMAIL  STATE": the
// own home, drovik's profiles, codex-auth's accounts), then the count.
void codex_accounts_status(const state::EnvSource& env, session::OutputSink& out);

// The first non-empty line of a child's output (error output first), escape sequences and
// control characters removed.
std::string child_output_first_line(std::string_view err, std::string_view out);

} // namespace quarnel::cli
