// session/run/host/account_command.h: the account commands the terminal UI hands to the
// command-line side (a login or logout line), run with their output captured, and what they
// changed for the running session; the calling thread (the UI thread, through HostServices).
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "session/invocation.h"
#include "session/oneshot/oneshot_printer.h"
#include "state/env_source.h"
#include "state/models/account_address.h"

namespace quarnel::session {

// The parsed options of a line; `args` is the record the command-line parser fills for
// `login`, `logout` and `auth`.
struct AccountCommandOptions {
    AccountCommandArgs args;
    bool from_ui = true;
    uint8_t ui_flag = 0;
};

// The session's new run context: a usable context (kinds 0-5, built by the host's run-context
// builder and opaque here), an unavailable one with its message (6), or no change (7).
inline constexpr uint8_t RUN_CONTEXT_UNAVAILABLE = 6;
inline constexpr uint8_t RUN_CONTEXT_NO_CHANGE = 7;
struct RunContextChange {
    uint8_t kind = RUN_CONTEXT_NO_CHANGE;
    std::string message; // kind 6 only
    std::any context;    // kinds 0-5: the builder's context
};

// A switch the UI makes after a claude-code or agy-cli command.
struct AccountSwitch {
    state::AccountAddress account;
    std::optional<std::string> model;

    bool operator==(const AccountSwitch&) const = default;
};

struct AccountCommandOutcome {
    RunContextChange change;
    std::string output; // UTF-8; everything the command wrote plus the lines added here
    std::optional<std::string> new_main_account;
    std::optional<std::string> target_account;
    std::optional<AccountSwitch> switch_;
    bool refused = false;
    int exit_code = 0; // the command's own: 0 when it did what it was asked
};

// What the run target of an invocation uses: its provider and the identity of its credential.
struct RunTargetSnapshot {
    std::string provider;
    std::array<std::string, 4> identity_texts;
    std::array<bool, 3> identity_flags{};

    bool operator==(const RunTargetSnapshot&) const = default;
};

// What an outside program's account command (claude-code, agy-cli) reports.
struct OutsideAccountResult {
    int exit_code = 0;
    std::optional<state::AccountAddress> account;   // the account it was about
    std::vector<std::string> accounts;              // the accounts it named, for the after-login step
    std::optional<state::AccountAddress> switch_to; // the account to switch to, when it asks for one
    std::optional<std::vector<std::string>> models; // that account's model list, when it has one
};

// What a general account command reports.
struct AccountCommandRan {
    int exit_code = 0;
    std::optional<state::AccountAddress> account; // the account it was about
};

// The services the commands and the run context come from; most belong to the command-line
// side and the session worker, which install them. Each left empty answers "not available yet".
struct AccountCommandServices {
    // The `login`/`logout`/`auth` grammar over the words of a line (flags, "=" values, the next
    // word as a value, positional words, then the verb's option checks); the error is the one
    // line the person reads.
    std::function<Result<AccountCommandArgs>(AccountVerb, const std::vector<std::string>& words)> parse;
    // The run target of an invocation with its stored authorization; none when it does not resolve.
    std::function<Result<std::optional<RunTargetSnapshot>>(const Invocation&, const state::EnvSource&)> snapshot;
    // The general account command (login, logout, auth).
    std::function<Result<AccountCommandRan>(const AccountCommandOptions&, const state::EnvSource&, OutputSink&,
                                            bool stdin_is_console)>
        general;
    std::function<Result<OutsideAccountResult>(const AccountCommandOptions&, const state::EnvSource&, OutputSink&)>
        claude_code;
    std::function<Result<OutsideAccountResult>(const AccountCommandOptions&, const state::EnvSource&, OutputSink&)>
        agy_cli;
    // The account commands' step after an outside program's login or logout.
    std::function<void(int exit_code, const std::vector<std::string>& accounts, const state::EnvSource&)> after_login;
    // The host's run-context builder, over the host's environment.
    std::function<RunContextChange(const Invocation&, const state::EnvSource&)> run_context;
    std::function<bool()> stdin_is_console;
};

// The host state a command reads and may change (on a main-account succession).
struct AccountCommandHost {
    std::optional<Invocation>& invocation;
    const state::EnvSource& env;
    std::optional<state::AccountAddress>& account;
    const std::string& model;
    const AccountCommandServices& services;
};

// The words of a line, split at any Unicode white space.
std::vector<std::string> account_line_words(std::string_view line);

// Runs one line and works out what changed for the session. `sink` sees the output as it is
// written.
AccountCommandOutcome account_command_run(AccountCommandHost& host, AccountVerb verb, uint8_t ui_flag,
                                          std::string_view line, const std::function<void(std::string_view)>& sink);

// The account and model the UI switches to after a claude-code or agy-cli command.
AccountSwitch account_switch_target(const state::AccountAddress& account,
                                    const std::optional<std::vector<std::string>>& models,
                                    std::string_view session_model);

// The run target of an invocation with its account's credential loaded: what the account
// commands compare before and after they run. None when the target does not resolve or the
// account has no credential. The auth.json read is fresh on every call.
Result<std::optional<RunTargetSnapshot>> run_target_snapshot(const Invocation& invocation, const state::EnvSource& env);

// The invocation re-aimed at an account and a model (an empty model clears it).
Invocation invocation_with_account(const Invocation& invocation, const state::AccountAddress& account,
                                   std::string_view model);

} // namespace quarnel::session
