// cli/host/cli_host.cpp: the host record, its sender, accounts and sign-in operations.
#include "cli/host/cli_host.h"

#include "session/account_tasks.h"
#include "session/app_event_parts.h"
#include "session/app_event_sender.h"
#include "session/side_codex.h"
#include "accounts/codex/config.h"
#include "accounts/codex/home.h"
#include "session/run/host/account_command.h"
#include "session/run/host/background_reads.h"
#include "accounts/credentials/config_import.h"
#include "accounts/credentials/providers.h"

#include <chrono>
#include <mutex>

#include "cli/commands/account_services.h"
#include "cli/host/account_commands.h"
#include "cli/host/host_dirs.h"
#include "state/lang/lang.h"
#include "cli/host/host_text.h"
#include "cli/host/run_services.h"
#include "accounts/credentials/known_models.h"
#include "state/fs/dirs.h"
#include "platform/thread_start.h"

namespace quarnel::cli {
namespace {


// Answers the interface's questions about accounts and carries out its sign-ins, sign-outs and
// changes of account. The host keeps the current account, model, invocation and event sender; a
// new sender or account also makes sure that the Codex watcher runs. Reading the models of an
// agy-cli account happens on a detached thread that shares a cell with the host and announces
// itself by an event, so the first overview is a pending one and a later call finds the report.
// Work returned as a HostJob owns copies of all it needs, while login and logout lines share one
// path into the account command.
uint64_t host_now_seconds() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

// The Codex account's watcher: the home's config.toml read again at the start and after each
// change, and posted to the UI, whose gauge and folds follow the window and fold point it gives.
void default_codex_watcher(session::AppEventSender sender, std::string key, std::optional<std::string> home,
                           std::optional<std::string> userprofile, std::optional<std::string> codex_home) {
    // Only variables that were given are entered, so an unset one stays absent instead of becoming
    // an empty string. The values are copied here because the originals are moved into the thread
    // below.
    state::InjectedEnv::Vars vars;
    if (home)
        vars.emplace("HOME", *home);
    if (userprofile)
        vars.emplace("USERPROFILE", *userprofile);
    if (codex_home)
        vars.emplace("CODEX_HOME", *codex_home);
    // The callback keeps its own sender, key and environment: it runs on the watcher's thread
    // after this function has returned, and key itself is moved away below.
    auto notify = [sender, key, env = state::InjectedEnv(std::move(vars))](uint16_t kinds) {
        const session::CodexConfigReader read = [](const state::EnvSource& seen, std::string_view account)
            -> Result<session::CodexConfigNews> {
            return session::CodexConfigNews{std::string(account), accounts::codex_config_read(seen, account)};
        };
        return session::codex_watch_notify(kinds, env, key, read, sender);
    };
    // Not reported when refused: the key stays watched, so it is not tried again.
    (void)platform::thread_start_detached("quarnel-watch", platform::THREAD_STACK_USUAL,
                                          [notify = std::move(notify), key = std::move(key), home = std::move(home),
                                           userprofile = std::move(userprofile),
                                           codex_home = std::move(codex_home)]() mutable {
                                              accounts::codex_account_watcher(std::move(notify), std::move(key),
                                                                              std::move(home), std::move(userprofile),
                                                                              std::move(codex_home));
                                          });
}

// Builds the account word of a login line: "openai" with alias "work" gives "openai/work". No
// alias means nullopt; an empty string would still add the slash.
std::string sign_in_line_of(std::string_view provider, std::optional<std::string_view> alias) {
    std::string line(provider);
    if (alias) {
        line += '/';
        line += *alias;
    }
    return line;
}

} // namespace

// The slash is part of the test, so "agy-cli" and "agy-cli/work" match but "agy-cli2" does not.
bool is_agy_cli_account(std::string_view account) {
    return account == "agy-cli" || account.starts_with("agy-cli/");
}


// Hooks that the caller left empty get the program's own functions, and those it set are kept, so
// single ones can be replaced. After this the three hooks are filled, and account_line_run relies
// on that when it dereferences account_services.
CliHost::CliHost(const state::EnvSource& env, std::optional<state::AccountAddress> account, std::string model,
                 std::optional<session::Invocation> invocation, HostHooks hooks)
    : m_model(std::move(model)), m_account(std::move(account)), m_invocation(std::move(invocation)), m_env(env),
      m_hooks(std::move(hooks)) {
    if (!m_hooks.agy_report)
        m_hooks.agy_report = session::agy_catalog_models_report;
    if (!m_hooks.start_codex_watcher)
        m_hooks.start_codex_watcher = default_codex_watcher;
    if (!m_hooks.account_services)
        m_hooks.account_services = cli_account_command_services();
}

// Null means that no read was started for this account; a cell without a report means that one was
// started and has not delivered yet.
std::shared_ptr<accounts::AgyModelsCell> CliHost::agy_cell(std::string_view account) const {
    for (const auto& [name, cell] : m_agy_model_cells)
        if (name == account)
            return cell;
    return nullptr;
}

// Called after each change of sender or account; m_codex_watched carries the watched keys from one
// call to the next.
void CliHost::codex_watch_start() {
    session::codex_watch_ensure(m_events, m_account, m_env, m_codex_watched, m_hooks.start_codex_watcher);
}

// The shared store takes its copy before the sender is moved into m_events, and the watcher starts
// last because it reads m_events.
void CliHost::set_event_sender(std::optional<session::AppEventSender> sender) {
    session::host_event_sender_store(sender);
    // Each sender gets a new token and no sender means none; replacing it releases the host's hold
    // on the previous one.
    m_ui_open = sender ? std::make_shared<int>(0) : nullptr;
    m_events = std::move(sender);
    codex_watch_start();
}

std::vector<accounts::CredentialSource> CliHost::credential_sources() {
    return accounts::credential_sources_list(m_env, m_account);
}

// Other accounts are loaded at once, with a read of Claude models started beside it. An agy-cli
// account goes from pending to its report through the cell.
accounts::AccountOverview CliHost::account_overview(std::string_view account) {
    if (!is_agy_cli_account(account)) {
        session::claude_models_read_start(m_events, m_env, account);
        return accounts::accounts_overview_load(m_env, account);
    }
    if (auto cell = agy_cell(account)) {
        if (const accounts::AgyModelsReport* report = cell->get())
            return accounts::agy_overview_from_report(*report);
        return accounts::agy_pending_overview();
    }
    // Without a sender no event could tell of a finished thread, so the overview is loaded in
    // place.
    if (!m_events)
        return accounts::accounts_overview_load(m_env, account);

    // The thread and the host share ownership of the cell, so it outlives whichever of them ends
    // first. The name is copied because the view need not outlast this call.
    auto cell = std::make_shared<accounts::AgyModelsCell>();
    session::AppEventSender sender = m_events->clone();
    std::string name(account);
    auto notify = [sender, name] { sender.post(session::AppEventAgyModels{name}); };
    auto started = platform::thread_start_detached(
        "agy-models", platform::THREAD_STACK_USUAL,
        [notify = std::move(notify), name, cell, env = m_env.clone_box(), report = m_hooks.agy_report]() mutable {
            accounts::agy_models_thread(std::move(notify), std::move(name), std::move(cell), std::move(env), report);
        });
    // No cell has been stored yet, so after a failed start the next call tries again.
    if (!started) {
        accounts::AccountOverview failed;
        failed.note = started.error().message();
        return failed;
    }
    // From here on later calls find this cell and start no second thread.
    m_agy_model_cells.emplace_back(std::string(account), cell);
    return accounts::agy_pending_overview();
}

// Returns one entry per requested name, in the same order and with duplicates kept. The store,
// catalog and time are read once, so all entries describe the same moment.
std::vector<std::pair<std::string, accounts::AccountDescription>> CliHost::describe_accounts(
    const std::vector<std::string>& accounts) {
    for (const std::string& account : accounts)
        if (!is_agy_cli_account(account))
            session::claude_models_read_start(m_events, m_env, account);
    // A store that cannot be loaded counts as empty, so the accounts are still described.
    accounts::AuthStore store = accounts::auth_load_from_env(m_env).value_or(accounts::AuthStore{});
    std::vector<accounts::CatalogAccount> catalog = accounts::models_catalog_read_or_empty(host_config_dir(m_env));
    uint64_t now = host_now_seconds();
    std::vector<std::pair<std::string, accounts::AccountDescription>> described;
    for (const std::string& account : accounts)
        described.emplace_back(account, accounts::account_describe(store, catalog,
                                                  accounts::AccountDescribeRequest{
                                                      account, accounts::known_models_as_extra(accounts::account_known_models(m_env, account)), 0},
                                                                now, accounts::ModelNotesWanted::Yes));
    return described;
}

// Nothing is saved until the job runs. It captures no pointer to the host, only its own strings,
// form and environment clone. A failed sign-in ends the job before the cooldowns are touched; a
// failure to clear those is ignored, since the key is already saved. Provider "openai" with alias
// "work" answers "openai/work", and with an empty alias "openai".
session::HostJob<Result<std::string>> CliHost::add_key_account_job(std::string provider, std::string alias,
                                                          accounts::KeySignInForm form) {
    return session::HostJob<Result<std::string>>(
        [provider = std::move(provider), alias = std::move(alias), form = std::move(form),
         env = m_env.clone_box()]() -> Result<std::string> {
            std::optional<std::string> set_aside;
            {
                // The sign-in's errors are kept in English whatever the interface's language.
                const state::LangEnglishOnlyScope english;
                set_aside = QUARNEL_TRY(key_sign_in(provider, alias, form, *env));
            }
            std::string account = alias.empty() ? provider : provider + "/" + alias;
            (void)pool_cooldowns_clear(account, *env);
            // The account's name is the last line; a damaged auth.json set aside is named before it.
            return set_aside ? *set_aside + "\n" + account : account;
        });
}

// Mode 1 selects Cloud and any other value Local.
session::HostJob<Result<std::string>> CliHost::set_history_mode_job(std::string account, uint8_t mode) {
    // Looked up now rather than in the job, but a missing directory is reported as the job's
    // result, where the caller already expects errors.
    auto config_dir = host_config_dir(m_env);
    return session::HostJob<Result<std::string>>([config_dir, account = std::move(account), mode]() -> Result<std::string> {
        if (!config_dir)
            return std::unexpected(Error::invalid(host_text("cannot find the user configuration directory")));
        // The UI's notice carries no program prefix: the set-aside note is a line before the answer.
        const HistoryModeAnswer answer =
            QUARNEL_TRY(history_mode_apply(*config_dir, account, mode == 1 ? HistoryMode::Cloud : HistoryMode::Local));
        return answer.set_aside ? *answer.set_aside + "\n" + answer.line : answer.line;
    });
}

session::HostJob<Result<std::string>> CliHost::save_access_key_job(std::string account, std::string id, std::string secret) {
    return session::HostJob<Result<std::string>>([account = std::move(account), id = std::move(id), secret = std::move(secret),
                                         env = m_env.clone_box()]() -> Result<std::string> {
        return session::access_key_task(*env, account, id, secret);
    });
}

// The one way into the account command for the interface's lines. The host record is built anew
// for each call, so it carries the account, model and invocation as they are now.
session::AccountCommandOutcome CliHost::account_line_run(session::AccountVerb verb, uint8_t ui_flag, std::string_view line,
                                                         const session::SignInSink& sink) {
    session::AccountCommandHost host{m_invocation, m_env, m_account, m_model, *m_hooks.account_services};
    return session::account_command_run(host, verb, ui_flag, line, sink);
}

session::AccountCommandOutcome CliHost::logout_line(std::string_view line, const session::SignInSink& sink) {
    return account_line_run(session::AccountVerb::Logout, 0, line, sink);
}

session::AccountCommandOutcome CliHost::sign_in(std::string_view provider, std::optional<std::string_view> alias,
                                                const session::SignInSink& sink) {
    return account_line_run(session::AccountVerb::Login, 0, sign_in_line_of(provider, alias), sink);
}

// Differs from sign_in only in the flag 1 that it passes on.
session::AccountCommandOutcome CliHost::sign_in_marked(std::string_view provider, std::optional<std::string_view> alias,
                                                       const session::SignInSink& sink) {
    return account_line_run(session::AccountVerb::Login, 1, sign_in_line_of(provider, alias), sink);
}

// The option follows the account word: "openai" and "work" give "openai/work --import".
session::AccountCommandOutcome CliHost::sign_in_import(std::string_view provider, std::optional<std::string_view> alias,
                                                       const session::SignInSink& sink) {
    return account_line_run(session::AccountVerb::Login, 1, sign_in_line_of(provider, alias) + " --import", sink);
}

// An empty string means that no other installation was found.
std::string CliHost::import_source_label() {
    const std::optional<accounts::OtherInstallation> other = accounts::other_installation_find();
    return other ? other->name : std::string();
}

// A name that does not parse leaves the account, model and invocation as they were.
void CliHost::set_account(std::string_view account, std::string_view model) {
    auto address = state::account_address_parse(account);
    if (!address)
        return;
    // The invocation is rebuilt first, because the address is moved into m_account just after.
    if (m_invocation)
        m_invocation = session::invocation_with_account(*m_invocation, *address, model);
    m_account = std::move(*address);
    m_model = std::string(model);
    codex_watch_start();
}

} // namespace quarnel::cli
