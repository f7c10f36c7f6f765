#include "cli/commands/account.h"
#include "cli/help.h"

#include <cstdio>

#include <variant>

#include "cli/commands/account_services.h"
#include "cli/codex/codex_login.h"
#include "cli/commands/auth_command.h"
#include "cli/commands/claude_code_accounts.h"
#include "session/messages.h"
#include "cli/commands/choice_list.h"
#include "cli/login/login_main.h"
#include "cli/login/web_services.h"
#include "accounts/agy/slot_commands.h"
#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/describe_texts.h"
#include "accounts/credentials/providers.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "platform/console.h"

namespace quarnel::cli {

namespace {

constexpr std::string_view HISTORY_NEEDS_KEY =
    "history mode requires a saved gemini-interactions API key; add one with `quarnel login "
    "gemini-interactions[/alias]`";

void account_report(session::OutputSink& out, std::string_view text)
{
    out.write_all("quarnel: " + std::string(text) + "\n");
    out.flush();
}

std::vector<ChoiceRow> provider_picker_rows()
{
    std::vector<ChoiceRow> rows;
    for (const accounts::ProviderSpec& row : accounts::PROVIDER_TABLE)
        rows.push_back({std::string(row.name), std::string(row.display_name) + " — " + accounts::sign_in_methods_text(row)});
    for (const WebService& service : WEB_SERVICES)
        rows.push_back(
            {std::string(service.name), std::string(service.name) + " — web service, API key only (no chat models)"});
    rows.push_back({"linear", "Linear — the workspace's issues; OAuth or API key (no chat models)"});
    return rows;
}

bool history_shortcut(const session::AccountCommandArgs& c)
{
    return c.interactions_history != session::InteractionsHistory::NotGiven && c.verb == session::AccountVerb::Login && !c.key &&
           !c.url && !c.api && !c.model && !c.thinking_off && !c.access_key && !c.import && !c.paste;
}

// The views of the stored accounts; a model or balance look-up names the damage in its own words
// when the account it wants did not read.
bool views_accounts(session::AccountVerb verb)
{
    return verb == session::AccountVerb::AuthList || verb == session::AccountVerb::AuthCheck;
}

bool names_account_of(std::string_view account, std::string_view provider)
{
    return account == provider || (account.starts_with(provider) && account.size() > provider.size() &&
                                   account[provider.size()] == '/');
}

// codex and codex/NAME sign in and out through the codex program; none for other accounts.
std::optional<int> codex_account_command(const session::AccountCommandArgs& command, const state::EnvSource& env,
                                         session::OutputSink& out, bool stdin_is_console)
{
    if (!command.account || (command.verb != session::AccountVerb::Login && command.verb != session::AccountVerb::Logout))
        return std::nullopt;
    if (command.verb == session::AccountVerb::Login && *command.account == "codex/?") {
        codex_accounts_status(env, out);
        return 0;
    }
    const Result<state::AccountAddress> address = state::account_address_parse(*command.account);
    if (!address || address->provider != "codex")
        return std::nullopt;
    if (command.verb == session::AccountVerb::Logout)
        return codex_logout_command(env, *address, out) ? 0 : 1;
    return codex_login_command(env, stdin_is_console, *address, out) ? 0 : 1;
}

int run_command(const session::AccountCommandArgs& command, const state::EnvSource& env, session::OutputSink& out, bool stdin_is_console)
{
    const std::optional<std::filesystem::path> dir = state::config_dir_from_env(env);
    if (!dir) {
        account_report(out, state::translate_ui_text("nowhere to keep the credentials: set HOME or XDG_CONFIG_HOME"));
        return 2;
    }
    if (history_shortcut(command)) {
        if (!command.account) {
            account_report(out, state::translate_ui_text(HISTORY_NEEDS_KEY));
            return 2;
        }
        const Result<std::string> set =
            history_mode_set(*dir, *command.account,
                             command.interactions_history == session::InteractionsHistory::Cloud ? HistoryMode::Cloud
                                                                                        : HistoryMode::Local);
        if (!set) {
            account_report(out, set.error().message());
            return 2;
        }
        out.write_all(*set + "\n");
        out.flush();
        return 0;
    }
    const Result<accounts::AuthStore> store = accounts::auth_load(dir->string());
    if (!store) {
        account_report(out, store.error().message());
        return 1;
    }
    // A damaged auth.json is named before a view of it, or the accounts that did not read would
    // just be missing; the verbs that write it set it aside and say so themselves.
    if (store->damage && views_accounts(command.verb))
        account_report(out, *store->damage);
    if (const std::optional<int> codex = codex_account_command(command, env, out, stdin_is_console))
        return *codex;
    if (const std::optional<accounts::AgyCommandOutcome> agy = agy_account_command(command, env, out))
        return agy->code;
    if (const std::optional<accounts::AccountCommandOutcome> claude = claude_code_account_command(command, env, out)) {
        // The slots a sign-in wrote (claude-code/+ names its slot only once claude has told
        // whose account it is) lose their key marks with the new token.
        if (!claude->failed && command.verb == session::AccountVerb::Login)
            for (const std::optional<state::AccountAddress>& slot : {claude->first_account, claude->second_account})
                if (slot)
                    (void)pool_cooldowns_clear(state::account_address_text(*slot), env);
        return claude->failed ? 1 : 0;
    }
    if (command.verb == session::AccountVerb::Login && !command.account && !command.import) {
        const std::variant<std::string, int> chosen =
            choice_list_ask("sign in to", "the provider", provider_picker_rows(), stdin_is_console, out);
        if (const int* code = std::get_if<int>(&chosen))
            return *code;
        session::AccountCommandArgs picked = command;
        picked.account = std::get<std::string>(chosen);
        return run_command(picked, env, out, stdin_is_console);
    }
    if (const LoginOutcome login = login_main(command, env, out, stdin_is_console, *store); login.handled)
        return login.exit_code;
    return auth_command(command, env, out, *store, *dir, stdin_is_console);
}

} // namespace

std::optional<accounts::AgyCommandOutcome> agy_account_command(const session::AccountCommandArgs& command,
                                                               const state::EnvSource& env, session::OutputSink& out)
{
    if (!command.account || !names_account_of(*command.account, "agy-cli")
        || (command.verb != session::AccountVerb::Login && command.verb != session::AccountVerb::Logout))
        return std::nullopt;
    const accounts::AgyCommandOutput lines{[&](std::string_view line) { out.write_all(std::string(line) + "\n"); },
                                           [&] { out.flush(); }};
    const accounts::AgyCommandOutcome outcome = accounts::agy_login_logout(
        command.account, command.verb == session::AccountVerb::Login ? accounts::AgyVerb::SignIn : accounts::AgyVerb::SignOut,
        env, lines);
    // A slot named by the sign-in (agy-cli/+ names none) loses its key marks with the new token.
    if (outcome.code == 0 && outcome.address)
        (void)pool_cooldowns_clear(state::account_address_text(*outcome.address), env);
    out.flush();
    return outcome;
}

AccountOutcome account_command(const session::AccountCommandArgs& command, const state::EnvSource& env, session::OutputSink& out,
                               bool stdin_is_console)
{
    AccountOutcome outcome{run_command(command, env, out, stdin_is_console)};
    // After a sign-in, the account's earlier limit cool-downs no longer apply.
    if (outcome.exit_code == 0 && command.verb == session::AccountVerb::Login && command.account)
        (void)pool_cooldowns_clear(*command.account, env);
    out.flush();
    return outcome;
}

int account_command_run(const session::AccountCommandArgs& command)
{
    if (command.help) {
        const std::string& help = account_help_text(state::ui_language());
        (void)std::fwrite(help.data(), 1, help.size(), stdout);
        return 0;
    }
    const state::ProcessEnv env;
    // A key typed on the command line is readable in the process list while the command runs
    // and stays in the shell's history afterwards.
    if (command.verb == session::AccountVerb::Login && command.key && *command.key != "-")
        session::print_error_line("attention: a key given as `--key KEY` is visible in the process list and stays "
                                  "in the shell history; `--key -` reads it from stdin");
    session::StdoutSink out;
    return account_command(command, env, out, platform::stdin_is_console()).exit_code;
}

} // namespace quarnel::cli
