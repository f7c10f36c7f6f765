// cli/host/account_commands.cpp: the account command services of the host.
#include "cli/host/account_commands.h"

#include <memory>

#include "cli/account_args.h"
#include "cli/commands/account.h"
#include "cli/commands/claude_code_accounts.h"
#include "platform/console.h"
#include "session/run/connect/switch_connector.h"
#include "session/run/run_environment.h"
#include "session/run/target/run_target.h"
#include "state/models/model_ref.h"

namespace quarnel::cli {

namespace {

// The session's run as the invocation now gives it: usable when its target resolves and a
// connection opens with the stored credentials (the worker opens its own on the change), else the
// one line that says why not.
session::RunContextChange run_context_of(const session::Invocation& invocation, const state::EnvSource& source) {
    session::RunEnvironment env(std::shared_ptr<const state::EnvSource>(source.clone_box()));
    Result<session::RunTarget> target = session::run_target_resolve(invocation, std::nullopt, state::ModelRef{}, env);
    if (!target)
        return {session::RUN_CONTEXT_UNAVAILABLE, target.error().message(), {}};
    Result<agent::ProviderConnection> connection = session::run_target_connect(invocation, *target, env);
    if (!connection)
        return {session::RUN_CONTEXT_UNAVAILABLE, connection.error().message(), {}};
    return {0, {}, {}};
}

} // namespace

session::AccountCommandServices cli_account_command_services() {
    session::AccountCommandServices services;
    services.parse = [](session::AccountVerb verb,
                        const std::vector<std::string>& words) -> Result<session::AccountCommandArgs> {
        ArgSeq args(words);
        return cli_parse_account_args(verb, args);
    };
    services.general = [](const session::AccountCommandOptions& options, const state::EnvSource& env,
                          session::OutputSink& out, bool stdin_is_console) -> Result<session::AccountCommandRan> {
        const AccountOutcome ran = account_command(options.args, env, out, stdin_is_console);
        session::AccountCommandRan reported{ran.exit_code, std::nullopt};
        // The command reports no account of its own: the one the line named is its subject.
        if (options.args.account)
            if (Result<state::AccountAddress> address = state::account_address_parse(*options.args.account))
                reported.account = std::move(*address);
        return reported;
    };
    services.claude_code = [](const session::AccountCommandOptions& options, const state::EnvSource& env,
                              session::OutputSink& out) -> Result<session::OutsideAccountResult> {
        std::optional<accounts::AccountCommandOutcome> ran = claude_code_account_command(options.args, env, out);
        if (!ran)
            return std::unexpected(Error::invalid("not a Claude Code account"));
        session::OutsideAccountResult result;
        result.exit_code = ran->failed ? 1 : 0;
        result.account = ran->first_account;
        if (ran->first_account)
            result.accounts.push_back(state::account_address_text(*ran->first_account));
        result.switch_to = ran->second_account;
        if (ran->models) {
            result.models.emplace();
            for (const accounts::ClaudeModelInfo& model : *ran->models)
                result.models->push_back(model.id);
        }
        return result;
    };
    // The command line's own sign-in and sign-out of agy-cli slots: agy takes the terminal, then
    // the slot signed in (a new one named by its e-mail when the line named none) is reported.
    services.agy_cli = [](const session::AccountCommandOptions& options, const state::EnvSource& env,
                          session::OutputSink& out) -> Result<session::OutsideAccountResult> {
        const std::optional<accounts::AgyCommandOutcome> ran = agy_account_command(options.args, env, out);
        if (!ran)
            return std::unexpected(Error::invalid("not an agy-cli account"));
        session::OutsideAccountResult result;
        result.exit_code = ran->code;
        result.account = ran->address;
        if (!result.account && options.args.account)
            if (Result<state::AccountAddress> named = state::account_address_parse(*options.args.account))
                result.account = std::move(*named);
        if (result.account)
            result.accounts.push_back(state::account_address_text(*result.account));
        return result;
    };
    services.stdin_is_console = [] { return platform::stdin_is_console(); };
    services.snapshot = session::run_target_snapshot;
    services.run_context = run_context_of;
    return services;
}

} // namespace quarnel::cli
