// session/host_services.h: the services of the command-line side that the terminal UI reaches,
// and the one-shot jobs most of them return; the interface is used from the UI thread, jobs run
// on whatever thread the UI chooses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/credentials/account_overview.h"
#include "accounts/credentials/account_views.h"
#include "agent/update/site_check.h"
#include "accounts/usage/pools.h"
#include "accounts/usage/usage_cache.h"
#include "platform/error.h"
#include "session/app_event_sender.h"
#include "session/run/host/account_command.h"

namespace quarnel::session {

// An owned one-shot operation with its inputs copied in. Running it consumes it; dropping it
// unrun does nothing.
template <class T>
class HostJob {
public:
    explicit HostJob(std::move_only_function<T()> work) : m_work(std::move(work)) {}
    HostJob(HostJob&&) = default;
    HostJob& operator=(HostJob&&) = default;

    T run() && {
        auto work = std::move(m_work);
        return work();
    }

private:
    std::move_only_function<T()> m_work;
};

// One row of the set-up guide's list of places a credential can come from.
struct SetupSourceRow {
    std::string name;
    std::string note;
    std::string home_hint;
    std::string empty_hint;
    std::string line;
    bool offers_sign_in = false;
    bool device_flow = false;
    bool outside_program = false;
    bool found = false;
    // The source already has a key or a sign-in (never on an outside program's row), and the row
    // belongs to the short list of what was found on this machine.
    bool configured = false;
    bool featured = false;

    bool operator==(const SetupSourceRow&) const = default;
};

// Where a sign-in writes the lines it shows while it runs.
using SignInSink = std::function<void(std::string_view)>;

// A model's list price line: the name and the three prices, tab-separated, or the name and
// "no list price" with no_price set.
struct ModelPriceLine {
    bool no_price = false;
    std::string text;
    bool operator==(const ModelPriceLine&) const = default;
};

// The operations the terminal UI reaches the command-line side through; calls go by name, so the
// order of the declarations means nothing.
class HostServices {
public:
    virtual ~HostServices() = default;

    virtual void set_event_sender(std::optional<session::AppEventSender> sender) = 0;
    virtual std::vector<accounts::CredentialSource> credential_sources() = 0;
    virtual accounts::AccountOverview account_overview(std::string_view account) = 0;
    virtual std::vector<std::pair<std::string, accounts::AccountDescription>> describe_accounts(
        const std::vector<std::string>& accounts) = 0;
    virtual std::vector<SetupSourceRow> setup_sources() = 0;
    virtual HostJob<Result<std::string>> add_key_account_job(std::string provider, std::string alias,
                                                             accounts::KeySignInForm form) = 0;
    virtual HostJob<Result<std::string>> set_history_mode_job(std::string account, uint8_t mode) = 0;
    virtual HostJob<Result<std::string>> save_access_key_job(std::string account, std::string id,
                                                             std::string secret) = 0;
    // The account commands: the logins of PROVIDER[/ALIAS] (UI flag 0, and 1 when marked), the
    // import login, and a logout line as the person typed it. Each blocks until the command ends.
    virtual AccountCommandOutcome logout_line(std::string_view line, const SignInSink& sink) = 0;
    virtual AccountCommandOutcome sign_in(std::string_view provider, std::optional<std::string_view> alias,
                                          const SignInSink& sink) = 0;
    virtual AccountCommandOutcome sign_in_marked(std::string_view provider, std::optional<std::string_view> alias,
                                                 const SignInSink& sink) = 0;
    virtual AccountCommandOutcome sign_in_import(std::string_view provider, std::optional<std::string_view> alias,
                                                 const SignInSink& sink) = 0;
    virtual HostJob<accounts::ModelsRefreshOutcome> refresh_models_job(std::string account) = 0;
    virtual HostJob<accounts::UsageOutcome> usage_report_job(std::string account) = 0;
    // `flags` bit 0: the person set automatic limit resets for the account.
    virtual HostJob<accounts::UsageOutcome> usage_refresh_job(std::string account, uint64_t max_age_s, uint8_t flags) = 0;
    virtual HostJob<accounts::UsageOutcome> usage_update_job(std::string account, uint64_t max_age_s,
                                                         std::string second, uint8_t flags,
                                                         uint64_t number) = 0;
    virtual HostJob<accounts::UsageOutcome> balance_card_job(std::string account, std::string second) = 0;
    virtual HostJob<Result<std::string>> limit_reset_job(std::string account) = 0;
    virtual HostJob<Result<std::string>> remove_model_job(std::string account, std::string model) = 0;
    virtual HostJob<ModelPriceLine> describe_model_job(std::string account, std::string model) = 0;
    virtual HostJob<Result<std::string>> pools_text_job() = 0;
    // Writes pools.toml from the composites and role bindings as they are held, so that what the
    // file cannot hold is refused with its reason rather than changed on the way.
    virtual HostJob<Result<std::string>> save_pools_job(accounts::PoolsFile pools) = 0;
    virtual HostJob<Result<agent::UpdateOutcome>> release_check_job(agent::ReleaseCheckFlags caller_flags) = 0;
    virtual HostJob<Result<std::string>> image_job(std::string line) = 0;
    // The other installation the settings window offers to import from ("Windows" inside WSL
    // when its side holds one; empty: none found), and that import.
    virtual std::string import_source_label() = 0;
    virtual HostJob<Result<std::string>> import_auth_job() = 0;
    virtual void set_account(std::string_view account, std::string_view model) = 0;
};

// The process-wide clone of the latest event sender, for background work of the command-line
// side that has no host at hand.
void host_event_sender_store(std::optional<session::AppEventSender> sender);
std::optional<session::AppEventSender> host_event_sender();

} // namespace quarnel::session
