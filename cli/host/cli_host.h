// cli/host/cli_host.h: the command-line side's implementation of HostServices; used from the
// UI thread only (its lists need no lock), its jobs from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "session/host_services.h"
#include "session/invocation.h"
#include "session/run/host/catalog_refresher.h"
#include "session/run/host/codex_rows.h"
#include "cli/codex/codex_auth.h"
#include "accounts/agy/accounts.h"
#include "state/models/account_address.h"
#include "accounts/catalog/models_toml.h"
#include "accounts/codex/home.h"
#include "state/env_source.h"

namespace quarnel::cli {

// The background work the host starts, swappable so tests can hold it or watch it.
struct HostHooks {
    // The model-list report of an agy-cli account (run on "agy-models" and by refresh jobs).
    accounts::AgyReportFn agy_report = session::agy_catalog_models_report;
    // Starts the Codex account watcher for a key; a failure to start is not reported.
    std::function<void(session::AppEventSender sender, std::string key, std::optional<std::string> home,
                       std::optional<std::string> userprofile, std::optional<std::string> codex_home)>
        start_codex_watcher;
    // What the account lines of the UI run through; empty: the program's own.
    std::optional<session::AccountCommandServices> account_services;
};

class CliHost final : public session::HostServices {
public:
    // The environment is borrowed and must outlive the host.
    CliHost(const state::EnvSource& env, std::optional<state::AccountAddress> account, std::string model,
            std::optional<session::Invocation> invocation, HostHooks hooks = {});

    void set_event_sender(std::optional<session::AppEventSender> sender) override;
    std::vector<accounts::CredentialSource> credential_sources() override;
    accounts::AccountOverview account_overview(std::string_view account) override;
    std::vector<std::pair<std::string, accounts::AccountDescription>> describe_accounts(
        const std::vector<std::string>& accounts) override;
    std::vector<session::SetupSourceRow> setup_sources() override;
    session::HostJob<Result<std::string>> add_key_account_job(std::string provider, std::string alias,
                                                     accounts::KeySignInForm form) override;
    session::HostJob<Result<std::string>> set_history_mode_job(std::string account, uint8_t mode) override;
    session::HostJob<Result<std::string>> save_access_key_job(std::string account, std::string id, std::string secret) override;
    session::AccountCommandOutcome logout_line(std::string_view line, const session::SignInSink& sink) override;
    session::AccountCommandOutcome sign_in(std::string_view provider, std::optional<std::string_view> alias,
                                           const session::SignInSink& sink) override;
    session::AccountCommandOutcome sign_in_marked(std::string_view provider, std::optional<std::string_view> alias,
                                                  const session::SignInSink& sink) override;
    session::AccountCommandOutcome sign_in_import(std::string_view provider, std::optional<std::string_view> alias,
                                                  const session::SignInSink& sink) override;
    session::HostJob<accounts::ModelsRefreshOutcome> refresh_models_job(std::string account) override;
    session::HostJob<accounts::UsageOutcome> usage_report_job(std::string account) override;
    session::HostJob<accounts::UsageOutcome> usage_refresh_job(std::string account, uint64_t max_age_s, uint8_t flags) override;
    session::HostJob<accounts::UsageOutcome> usage_update_job(std::string account, uint64_t max_age_s, std::string second,
                                                 uint8_t flags, uint64_t number) override;
    session::HostJob<accounts::UsageOutcome> balance_card_job(std::string account, std::string second) override;
    session::HostJob<Result<std::string>> limit_reset_job(std::string account) override;
    session::HostJob<Result<std::string>> remove_model_job(std::string account, std::string model) override;
    session::HostJob<session::ModelPriceLine> describe_model_job(std::string account, std::string model) override;
    session::HostJob<Result<std::string>> pools_text_job() override;
    session::HostJob<Result<std::string>> save_pools_job(accounts::PoolsFile pools) override;
    session::HostJob<Result<agent::UpdateOutcome>> release_check_job(agent::ReleaseCheckFlags caller_flags) override;
    session::HostJob<Result<std::string>> image_job(std::string line) override;
    std::string import_source_label() override;
    session::HostJob<Result<std::string>> import_auth_job() override;
    void set_account(std::string_view account, std::string_view model) override;

    // What the host holds, for the UI's own reading.
    const state::EnvSource& env() const { return m_env; }
    const std::optional<state::AccountAddress>& account() const { return m_account; }
    const std::string& model() const { return m_model; }
    const std::optional<session::Invocation>& invocation() const { return m_invocation; }
    std::shared_ptr<accounts::AgyModelsCell> agy_cell(std::string_view account) const;

private:
    void codex_watch_start();
    session::AccountCommandOutcome account_line_run(session::AccountVerb verb, uint8_t ui_flag, std::string_view line,
                                                    const session::SignInSink& sink);

    std::optional<session::AppEventSender> m_events;
    // Held while the UI takes events; the jobs' reset checks see through a weak handle when it has gone.
    std::shared_ptr<int> m_ui_open;
    std::string m_model;
    std::vector<std::string> m_codex_watched;
    std::vector<std::pair<std::string, std::shared_ptr<accounts::AgyModelsCell>>> m_agy_model_cells;
    std::optional<state::AccountAddress> m_account;
    std::optional<session::Invocation> m_invocation;
    const state::EnvSource& m_env;
    HostHooks m_hooks;
};

// An account name of the agy-cli provider: agy-cli itself or agy-cli/ALIAS.
bool is_agy_cli_account(std::string_view account);

} // namespace quarnel::cli
