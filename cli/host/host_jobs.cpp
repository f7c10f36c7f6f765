// cli/host/host_jobs.cpp: the jobs of the host services: model lists, usage, balances, limits,
// catalogs, pools, release check, images and imports.
#include "cli/host/cli_host.h"
#include "cli/host/host_jobs.h"

#include <chrono>

#include "cli/commands/account_services.h"
#include "cli/commands/auth_models.h"
#include "cli/host/host_dirs.h"
#include "cli/host/host_text.h"
#include "cli/host/run_services.h"
#include "session/account_tasks.h"
#include "accounts/catalog/catalog.h"
#include "session/app_event.h"
#include "state/fs/dirs.h"
#include "state/fs/text_file.h"
#include "state/lang/lang.h"
#include "state/settings/load.h"
#include "accounts/usage/limit_registry.h"
#include "accounts/usage/pools_write.h"
#include "accounts/web/image_command.h"
#include "agent/permissions/shell/command_split.h"
#include "session/current_dir.h"
#include "session/run/account/usable_accounts.h"
#include "turn/run/service_jobs.h"

namespace quarnel::cli {
namespace {

// Builds the host's background jobs in two steps. Each CliHost method here first copies or clones
// what the work needs, such as the environment, the event sender and the account name, and then
// returns a HostJob whose closure does the rest without touching the host. That split keeps the
// host's members on the UI thread while jobs run on any thread. The usage jobs share one report
// function, and those with a cache directory pass through the turn service jobs, which take and
// give JobAnswer instead of UsageOutcome. Model refreshes of agy-cli accounts also share cells, so
// that overlapping requests can use one report.
uint64_t jobs_now_seconds() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

// The usage jobs' answers in the host's form: a failed job is status 1.
accounts::UsageOutcome usage_outcome_of(turn::JobAnswer answer) {
    return accounts::UsageOutcome{answer.flag ? 1 : 0, std::move(answer.text)};
}

// The exact status is not kept: a status of 2 becomes a set flag, which usage_outcome_of turns
// back into 1. The text passes through unchanged.
turn::JobAnswer job_answer_of(accounts::UsageOutcome outcome) {
    return turn::JobAnswer{outcome.status != 0, std::move(outcome.text)};
}

// The status is the return value of account_usage_report, while the text is written into the
// outcome by reference. Without a recorder the report is made with nothing to record or announce.
accounts::UsageOutcome run_usage_report(const std::string& account, std::optional<std::string_view> second,
                                    const state::EnvSource& env,
                                    const std::optional<UsageRecorder>& recorder = std::nullopt) {
    accounts::UsageOutcome outcome;
    outcome.status = account_usage_report(account, second, env, outcome.text, recorder);
    return outcome;
}

// What a usage probe for the terminal UI may do about banked limit resets: none without a data
// directory; nothing is posted once the UI has gone.
std::optional<ResetContext> host_reset_context(const state::EnvSource& env, const session::AppEventSender& events,
                                               const std::shared_ptr<int>& ui_open, uint8_t flags) {
    const std::optional<std::filesystem::path> data = state::data_dir_from_env(env);
    if (!data)
        return std::nullopt;
    // The closure holds a weak handle on purpose: a shared one would keep the object alive, and
    // the check for an open UI would then succeed even after the host had let go of it. A null
    // ui_open counts as closed from the start.
    const std::weak_ptr<int> open = ui_open;
    return ResetContext{*data,
                        [sender = events.clone()](std::string text) {
                            return sender.post(session::AppEventNotice{std::move(text)});
                        },
                        [open] { return !open.expired(); }, (flags & 1) != 0, {}};
}

} // namespace

void agy_refresh_fill(accounts::AgyModelsCell& cell, accounts::AgyModelsCell* earlier,
                      const std::function<accounts::AgyModelsReport()>& fetch) {
    // Two quick refreshes can share one fetch. If the second job runs first, it fills the first
    // cell with its own fetch and copies that report; the first job then finds its cell already
    // filled. If the first job is under way, the second waits for it and copies its report.
    cell.fill_once(
        [&] {
            if (earlier) {
                // The earlier refresh runs once: if it has not begun, this fetch fills it.
                earlier->fill_once(fetch, true);
                // The earlier cell may have been filled by something other than an explicit
                // refresh. Its report is then not good enough for this cell, and a fetch follows.
                if (earlier->explicit_refresh())
                    return earlier->published();
            }
            return fetch();
        },
        true);
    (void)cell.published();
    // A cell that was already filled by other than an explicit refresh would make fill_once skip
    // the fetch, so the promised state is checked after the fill.
    if (!cell.explicit_refresh())
        fatal("explicit refresh always has a report");
}

session::HostJob<accounts::ModelsRefreshOutcome> CliHost::refresh_models_job(std::string account) {
    // Other providers have no cell: their refresh runs straight through and returns its own
    // outcome.
    if (!is_agy_cli_account(account)) {
        return session::HostJob<accounts::ModelsRefreshOutcome>([account = std::move(account), env = m_env.clone_box()] {
            // A refused sign-in is renewed once here as on the command line (install_services).
            return accounts::account_models_refresh(account, *env);
        });
    }
    // The cell is shared between the host's list and the job, so it stays alive if a later refresh
    // replaces it in the list.
    auto cell = std::make_shared<accounts::AgyModelsCell>();
    // A refresh asked for while the account's earlier cell is still pending waits for that one.
    std::shared_ptr<accounts::AgyModelsCell> earlier;
    bool replaced = false;
    for (auto& [name, slot] : m_agy_model_cells) {
        if (name != account)
            continue;
        // Only a cell without a report is worth waiting for. One that already has its report is
        // simply replaced, and the new job fetches afresh.
        if (!slot->get())
            earlier = slot;
        // The slot is a reference into the list, so this replaces the account's entry in place.
        // The old cell lives on through the job that fills it, or through earlier.
        slot = cell;
        replaced = true;
    }
    if (!replaced)
        m_agy_model_cells.emplace_back(account, cell);
    // The sender is cloned now because m_events belongs to the UI thread and may be reset before
    // the job runs.
    std::optional<session::AppEventSender> events;
    if (m_events)
        events = m_events->clone();
    // Capturing earlier as a shared pointer keeps that cell alive while agy_refresh_fill works on
    // its raw pointer.
    return session::HostJob<accounts::ModelsRefreshOutcome>([events, account = std::move(account), cell, earlier,
                                                env = m_env.clone_box(), report = m_hooks.agy_report] {
        agy_refresh_fill(*cell, earlier.get(), [&] { return report(account, *env, true); });
        // The event goes out after the fill, so that whoever reacts to it finds the report in the
        // cell.
        if (events)
            events->post(session::AppEventAgyModels{account});
        const accounts::AgyModelsReport& fresh = cell->published();
        return accounts::ModelsRefreshOutcome{fresh.ok, fresh.text};
    });
}

session::HostJob<accounts::UsageOutcome> CliHost::usage_report_job(std::string account) {
    // This report is made directly, with no cache directory, age limit or recorder.
    return session::HostJob<accounts::UsageOutcome>([account = std::move(account), env = m_env.clone_box()] {
        return run_usage_report(account, std::nullopt, *env);
    });
}

session::HostJob<accounts::UsageOutcome> CliHost::usage_refresh_job(std::string account, uint64_t max_age_s, uint8_t flags) {
    // The accounts' own probes look at banked limit resets too, for the model the account was
    // last used with.
    std::optional<UsageRecorder> recorder;
    // Without a UI taking events, or without a data directory, there is no recorder and the probe
    // leaves banked resets alone.
    if (m_events)
        if (std::optional<ResetContext> resets = host_reset_context(m_env, *m_events, m_ui_open, flags)) {
            resets->model_label = account_model_label(account, m_env);
            // The recorder carries only the reset context: its directory and callback are empty,
            // and its number and flags are zero, so the readings themselves are not announced from
            // here.
            recorder = UsageRecorder{{}, nullptr, 0, 0, std::move(resets)};
        }
    turn::UsageJobRequest request;
    // The account is copied into the request before the closure below moves it away; the other
    // order would leave the request with a moved-from name.
    request.account = account;
    request.cache_dir = host_usage_dir(m_env);
    request.max_age_s = max_age_s;
    // The environment is held by a shared pointer so that the closure can be copied along with the
    // request.
    request.report = [account = std::move(account), recorder = std::move(recorder),
                      env = std::shared_ptr<const state::EnvSource>(m_env.clone_box())] {
        return job_answer_of(run_usage_report(account, std::nullopt, *env, recorder));
    };
    return session::HostJob<accounts::UsageOutcome>(
        [request = std::move(request)] { return usage_outcome_of(turn::usage_report_job(request)); });
}

session::HostJob<accounts::UsageOutcome> CliHost::usage_update_job(std::string account, uint64_t max_age_s, std::string second,
                                                      uint8_t flags, uint64_t number) {
    auto usage_dir = host_usage_dir(m_env);
    std::optional<UsageRecorder> recorder;
    // Recording needs both a directory to write to and a UI to tell. If either is missing, the
    // report is still made, without a recorder.
    if (usage_dir && m_events) {
        session::AppEventSender sender = m_events->clone();
        // The callback returns the result of the post. The number and flags travel with the event
        // so that the receiver can match it to the request.
        recorder = UsageRecorder{*usage_dir,
                                 [sender, account, number, flags] {
                                     return sender.post(session::AppEventUsageWindows{account, number, flags});
                                 },
                                 number, flags, std::nullopt};
        // Banked limit resets of the UI's account: told once, or used when the person set
        // automatic resets for it (bit 0).
        recorder->resets = host_reset_context(m_env, sender, m_ui_open, flags);
    }
    turn::UsageJobRequest request;
    request.account = account;
    request.cache_dir = usage_dir;
    request.max_age_s = max_age_s;
    request.report = [account = std::move(account), second = std::move(second), recorder = std::move(recorder),
                      env = std::shared_ptr<const state::EnvSource>(m_env.clone_box())] {
        // Unlike usage_refresh_job, this passes the second argument on. The view made from it
        // points into the closure's own string, which outlives the call.
        return job_answer_of(run_usage_report(account, second, *env, recorder));
    };
    return session::HostJob<accounts::UsageOutcome>(
        [request = std::move(request)] { return usage_outcome_of(turn::usage_job_cached(request)); });
}

session::HostJob<accounts::UsageOutcome> CliHost::balance_card_job(std::string account, std::string second) {
    // The account lines are put together now and only the balance is left to the job. "  account
    // " and "  balance  " are both 11 characters wide, which is why the note below is indented by
    // 11 blanks.
    std::string card = "  account  " + account;
    for (const accounts::CredentialSource& source : accounts::credential_sources_list(m_env, std::nullopt))
        if (source.address == account) {
            if (source.signed_out)
                card += std::string(state::translate_ui_text(" · signed out"));
            break;
        }
    if (const auto address = state::account_address_parse(account)) {
        // A sign-in store that cannot be loaded counts as an empty one, so the card still appears.
        const accounts::AuthStore store = accounts::auth_load_from_env(m_env).value_or(accounts::AuthStore{});
        card += "\n" + std::string(11, ' ') + accounts::account_source_note(store, *address, jobs_now_seconds());
    }
    return session::HostJob<accounts::UsageOutcome>([card = std::move(card), account = std::move(account),
                                        second = std::move(second), env = m_env.clone_box()] {
        accounts::UsageOutcome report = run_usage_report(account, second, *env);
        std::string text = std::move(report.text);
        // The marker is meant for programs, so it is cut off and translated words take its place.
        // The status is left as reported.
        if (text.starts_with(accounts::SIGNED_OUT_MARKER))
            text = host_text("signed out: ") + text.substr(accounts::SIGNED_OUT_MARKER.size());
        return accounts::UsageOutcome{report.status, card + "\n  balance  " + text};
    });
}

session::HostJob<Result<std::string>> CliHost::limit_reset_job(std::string account) {
    return session::HostJob<Result<std::string>>([account = std::move(account), env = m_env.clone_box()]() -> Result<std::string> {
        // Parsing happens inside the job, so a bad account name arrives as the job's error like
        // every other failure here.
        auto address = state::account_address_parse(account);
        if (!address)
            return std::unexpected(address.error());
        const accounts::ProviderSpec* spec = accounts::provider_find(address->provider);
        if (!spec)
            return std::unexpected(Error::invalid(host_text("unknown provider: {}", {address->provider})));
        return limit_reset_use(*spec, account, *env);
    });
}

session::HostJob<Result<std::string>> CliHost::remove_model_job(std::string account, std::string model) {
    return session::HostJob<Result<std::string>>([account = std::move(account), model = std::move(model), env = m_env.clone_box()] {
        return session::model_remove_task(*env, account, model);
    });
}

session::HostJob<session::ModelPriceLine> CliHost::describe_model_job(std::string account, std::string model) {
    auto config_dir = host_config_dir(m_env);
    return session::HostJob<session::ModelPriceLine>([config_dir, account = std::move(account), model = std::move(model)] {
        // A set flag means no price was found; the text is then replaced, keeping the form of
        // model name, tab, words.
        turn::JobAnswer line = turn::model_price_line(account, model, model, config_dir);
        // The person reads the line in the interface's language.
        if (line.flag)
            line.text = model + "\t" + host_text("no list price");
        return session::ModelPriceLine{line.flag, std::move(line.text)};
    });
}

session::HostJob<Result<std::string>> CliHost::pools_text_job() {
    return session::HostJob<Result<std::string>>([env = m_env.clone_box()]() -> Result<std::string> {
        return session::accounts_and_pools_text(*env);
    });
}

session::HostJob<Result<std::string>> CliHost::save_pools_job(accounts::PoolsFile pools) {
    auto config_dir = host_config_dir(m_env);
    return session::HostJob<Result<std::string>>([config_dir, pools = std::move(pools)]() -> Result<std::string> {
        // A missing directory is found when the job is made but reported when it runs, since the
        // method itself has no way to return an error.
        if (!config_dir)
            return std::unexpected(Error::invalid(host_text("no configuration directory")));
        // The new error keeps the kind and system code of the old one, so callers can still tell
        // failures apart. The file name stays outside the translated pattern.
        if (Result<void> saved = accounts::pools_save(pools.composites, pools.roles, *config_dir); !saved)
            return std::unexpected(Error(saved.error().kind(),
                                         "pools.toml" + host_text(" was not written: ") + saved.error().message(),
                                         saved.error().os_code()));
        return "pools.toml" + host_text(" written");
    });
}

session::HostJob<Result<agent::UpdateOutcome>> CliHost::release_check_job(agent::ReleaseCheckFlags caller_flags) {
    // The plan is made while the closure is being created, so the environment is read now and the
    // job works from fixed values.
    return session::HostJob<Result<agent::UpdateOutcome>>(
        [plan = release_check_plan(m_env, caller_flags)] { return release_check_run(plan); });
}

session::HostJob<Result<std::string>> CliHost::image_job(std::string line) {
    // The working directory is taken when the line is entered, so a change before the job runs
    // does not affect relative paths. The settings are read later, inside the job.
    std::filesystem::path working_dir = session::current_dir_or_dot();
    return session::HostJob<Result<std::string>>([line = std::move(line), working_dir, env = m_env.clone_box()] {
        auto config_dir = host_config_dir(*env);
        state::Settings settings = state::settings_load(config_dir);
        return accounts::image_slash_run(agent::shell_tokenize_words(line), settings, *env, working_dir);
    });
}

session::HostJob<Result<std::string>> CliHost::import_auth_job() {
    return session::HostJob<Result<std::string>>(
        [env = m_env.clone_box()] { return session::config_import_task(*env, session::other_installation_direction()); });
}

} // namespace quarnel::cli
