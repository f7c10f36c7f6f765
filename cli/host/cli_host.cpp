// cli/host/cli_host.cpp: the host record, its sender, accounts and sign-in operations.
#include "cli/host/cli_host.h"

#include "cli/session/account_tasks.h"

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "cli/commands/account_services.h"
#include "cli/host/host_dirs.h"
#include "cli/host/host_text.h"
#include "cli/host/run_services.h"
#include "core/credentials/known_models.h"
#include "core/fs/dirs.h"

namespace quarnel::cli {
namespace {

std::mutex& sender_slot_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<tui::AppEventSender>& sender_slot() {
    static std::optional<tui::AppEventSender> slot;
    return slot;
}

uint64_t now_seconds() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

void default_codex_watcher(tui::AppEventSender sender, std::string key, std::optional<std::string> home,
                           std::optional<std::string> userprofile, std::optional<std::string> codex_home) {
    auto post = [sender](core::CodexAccountNews news) {
        return sender.post(tui::AppEventCodexAccount{std::move(news.account_key), std::move(news.models)});
    };
    try {
        std::thread(core::codex_account_watcher, std::move(post), std::move(key), std::move(home),
                    std::move(userprofile), std::move(codex_home))
            .detach();
    } catch (const std::system_error&) {
        // Not reported: the key stays watched, so it is not tried again.
    }
}

std::string sign_in_line_of(std::string_view provider, std::optional<std::string_view> alias) {
    std::string line(provider);
    if (alias) {
        line += '/';
        line += *alias;
    }
    return line;
}

} // namespace

bool is_agy_cli_account(std::string_view account) {
    return account == "agy-cli" || account.starts_with("agy-cli/");
}

void host_event_sender_store(std::optional<tui::AppEventSender> sender) {
    std::optional<tui::AppEventSender> old;
    {
        std::lock_guard lock(sender_slot_mutex());
        old = std::exchange(sender_slot(), std::move(sender));
    }
    // The old sender is released outside the lock.
}

std::optional<tui::AppEventSender> host_event_sender() {
    std::lock_guard lock(sender_slot_mutex());
    return sender_slot();
}

CliHost::CliHost(const core::EnvSource& env, std::optional<core::AccountAddress> account, std::string model,
                 std::optional<Invocation> invocation, HostHooks hooks)
    : m_model(std::move(model)), m_account(std::move(account)), m_invocation(std::move(invocation)), m_env(env),
      m_hooks(std::move(hooks)) {
    if (!m_hooks.agy_report)
        m_hooks.agy_report = core::agy_models_report;
    if (!m_hooks.start_codex_watcher)
        m_hooks.start_codex_watcher = default_codex_watcher;
}

std::shared_ptr<core::AgyModelsCell> CliHost::agy_cell(std::string_view account) const {
    for (const auto& [name, cell] : m_agy_model_cells)
        if (name == account)
            return cell;
    return nullptr;
}

void CliHost::codex_watch_start() {
    if (!m_account || m_account->provider != "codex" || !m_events)
        return;
    std::string key = core::account_address_text(*m_account);
    for (const std::string& watched : m_codex_watched)
        if (watched == key)
            return;
    m_codex_watched.push_back(key);
    m_hooks.start_codex_watcher(m_events->clone(), key, m_env.var("HOME"), m_env.var("USERPROFILE"),
                                m_env.var("CODEX_HOME"));
}

void CliHost::set_event_sender(std::optional<tui::AppEventSender> sender) {
    host_event_sender_store(sender);
    m_events = std::move(sender);
    codex_watch_start();
}

std::vector<core::CredentialSource> CliHost::credential_sources() {
    return core::credential_sources_list(m_env, m_account);
}

core::AccountOverview CliHost::account_overview(std::string_view account) {
    if (!is_agy_cli_account(account)) {
        claude_models_prefetch(m_env, account);
        return core::accounts_overview_load(m_env, account);
    }
    if (auto cell = agy_cell(account)) {
        if (const core::AgyModelsReport* report = cell->get())
            return core::agy_overview_from_report(*report);
        return core::agy_pending_overview();
    }
    if (!m_events)
        return core::accounts_overview_load(m_env, account);

    auto cell = std::make_shared<core::AgyModelsCell>();
    tui::AppEventSender sender = m_events->clone();
    std::string name(account);
    auto notify = [sender, name] { sender.post(tui::AppEventAgyModels{name}); };
    try {
        std::thread(core::agy_models_thread, std::move(notify), name, cell, m_env.clone_box(), m_hooks.agy_report)
            .detach();
    } catch (const std::system_error& error) {
        core::AccountOverview failed;
        failed.note = error.what();
        return failed;
    }
    m_agy_model_cells.emplace_back(std::string(account), cell);
    return core::agy_pending_overview();
}

std::vector<std::pair<std::string, core::AccountDescription>> CliHost::describe_accounts(
    const std::vector<std::string>& accounts) {
    for (const std::string& account : accounts)
        if (!is_agy_cli_account(account))
            claude_models_prefetch(m_env, account);
    core::AuthStore store = core::auth_load_from_env(m_env).value_or(core::AuthStore{});
    std::vector<core::CatalogAccount> catalog = core::models_catalog_read_or_empty(host_config_dir(m_env));
    uint64_t now = now_seconds();
    std::vector<std::pair<std::string, core::AccountDescription>> described;
    for (const std::string& account : accounts)
        described.emplace_back(account, core::account_describe(store, catalog,
                                                  core::AccountDescribeRequest{
                                                      account, core::known_models_as_extra(core::account_known_models(m_env, account)), 0},
                                                                now, core::ModelNotesWanted::Yes));
    return described;
}

HostJob<Result<std::string>> CliHost::add_key_account_job(std::string provider, std::string alias,
                                                          core::KeySignInForm form) {
    return HostJob<Result<std::string>>(
        [provider = std::move(provider), alias = std::move(alias), form = std::move(form),
         env = m_env.clone_box()]() -> Result<std::string> {
            QUARNEL_TRY(key_sign_in(provider, alias, form, *env));
            std::string account = alias.empty() ? provider : provider + "/" + alias;
            (void)pool_cooldowns_clear(account);
            return account;
        });
}

HostJob<Result<std::string>> CliHost::set_history_mode_job(std::string account, uint8_t mode) {
    auto config_dir = host_config_dir(m_env);
    return HostJob<Result<std::string>>([config_dir, account = std::move(account), mode]() -> Result<std::string> {
        if (!config_dir)
            return std::unexpected(Error::invalid(host_text("cannot find the user configuration directory")));
        return history_mode_set(*config_dir, account, mode == 1 ? HistoryMode::Cloud : HistoryMode::Local);
    });
}

HostJob<Result<std::string>> CliHost::save_access_key_job(std::string account, std::string id, std::string secret) {
    return HostJob<Result<std::string>>([account = std::move(account), id = std::move(id), secret = std::move(secret),
                                         env = m_env.clone_box()]() -> Result<std::string> {
        return access_key_task(*env, account, id, secret);
    });
}

SignInOutcome CliHost::sign_in_line(std::string_view line, const SignInSink& sink) {
    return account_sign_in(m_env, true, false, line, sink);
}

SignInOutcome CliHost::sign_in(std::string_view provider, std::optional<std::string_view> alias,
                               const SignInSink& sink) {
    return account_sign_in(m_env, false, false, sign_in_line_of(provider, alias), sink);
}

SignInOutcome CliHost::sign_in_marked(std::string_view provider, std::optional<std::string_view> alias,
                                      const SignInSink& sink) {
    return account_sign_in(m_env, false, true, sign_in_line_of(provider, alias), sink);
}

SignInOutcome CliHost::sign_in_import(std::string_view provider, std::optional<std::string_view> alias,
                                      const SignInSink& sink) {
    return account_sign_in(m_env, false, true, sign_in_line_of(provider, alias) + " --import", sink);
}

std::string CliHost::import_source_label() { return "WSL"; }

void CliHost::set_account(std::string_view account, std::string_view model) {
    auto address = core::account_address_parse(account);
    if (!address)
        return;
    if (m_invocation)
        m_invocation = invocation_for_account(*m_invocation, *address, model);
    m_account = std::move(*address);
    m_model = std::string(model);
    codex_watch_start();
}

} // namespace quarnel::cli
