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
#include "cli/session/account_tasks.h"
#include "core/catalog/catalog.h"
#include "core/credentials/text_file.h"
#include "core/lang/lang.h"
#include "core/settings/load.h"
#include "core/usage/limit_registry.h"
#include "core/usage/pools.h"
#include "core/web/image_command.h"
#include "tui/current_dir.h"

namespace quarnel::cli {
namespace {

constexpr uint64_t USAGE_CACHED_MAX_AGE_S = 86400;
constexpr size_t POOLS_FILE_MAX = 1u << 20;

uint64_t now_seconds() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

core::UsageOutcome run_usage_report(const std::string& account, std::optional<std::string_view> second,
                                    const core::EnvSource& env,
                                    const std::optional<UsageRecorder>& recorder = std::nullopt) {
    core::UsageOutcome outcome;
    outcome.status = account_usage_report(account, second, env, outcome.text, recorder);
    return outcome;
}

} // namespace

void agy_refresh_fill(core::AgyModelsCell& cell, core::AgyModelsCell* earlier,
                      const std::function<core::AgyModelsReport()>& fetch) {
    cell.fill_once(
        [&] {
            if (earlier) {
                // The earlier refresh runs once: if it has not begun, this fetch fills it.
                earlier->fill_once(fetch, true);
                if (earlier->explicit_refresh())
                    return earlier->published();
            }
            return fetch();
        },
        true);
    (void)cell.published();
    if (!cell.explicit_refresh())
        fatal("explicit refresh always has a report");
}

ModelPriceLine describe_model_in_catalog(const std::vector<core::CatalogAccount>& catalog, std::string_view account,
                                         std::string_view model) {
    std::optional<core::CatalogPrices> prices;
    if (auto entry = core::catalog_model_entry(catalog, account, model))
        prices = core::CatalogPrices{entry->input, entry->output, entry->cached};
    if (!prices || (prices->input == 0 && prices->output == 0))
        if (auto any = core::catalog_find_model(catalog, model))
            prices = any;
    if (!prices)
        return {true, std::string(model) + "\t" + host_text("no list price")};
    std::string text(model);
    for (uint64_t price : {prices->input, prices->output, prices->cached})
        text += "\t" + std::to_string(price);
    return {false, std::move(text)};
}

HostJob<core::ModelsRefreshOutcome> CliHost::refresh_models_job(std::string account) {
    if (!is_agy_cli_account(account)) {
        return HostJob<core::ModelsRefreshOutcome>([account = std::move(account), env = m_env.clone_box()] {
            // A refused sign-in is renewed once here as on the command line.
            catalog_program_hooks_install();
            return core::account_models_refresh(account, *env);
        });
    }
    auto cell = std::make_shared<core::AgyModelsCell>();
    // A refresh asked for while the account's earlier cell is still pending waits for that one.
    std::shared_ptr<core::AgyModelsCell> earlier;
    bool replaced = false;
    for (auto& [name, slot] : m_agy_model_cells) {
        if (name != account)
            continue;
        if (!slot->get())
            earlier = slot;
        slot = cell;
        replaced = true;
    }
    if (!replaced)
        m_agy_model_cells.emplace_back(account, cell);
    std::optional<tui::AppEventSender> events;
    if (m_events)
        events = m_events->clone();
    return HostJob<core::ModelsRefreshOutcome>([events, account = std::move(account), cell, earlier,
                                                env = m_env.clone_box(), report = m_hooks.agy_report] {
        agy_refresh_fill(*cell, earlier.get(), [&] { return report(account, *env); });
        if (events)
            events->post(tui::AppEventAgyModels{account});
        const core::AgyModelsReport& fresh = cell->published();
        return core::ModelsRefreshOutcome{fresh.ok, fresh.text};
    });
}

HostJob<core::UsageOutcome> CliHost::usage_report_job(std::string account) {
    return HostJob<core::UsageOutcome>([account = std::move(account), env = m_env.clone_box()] {
        return run_usage_report(account, std::nullopt, *env);
    });
}

HostJob<core::UsageOutcome> CliHost::usage_refresh_job(std::string account, uint64_t max_age_s) {
    auto usage_dir = host_usage_dir(m_env);
    auto report = std::make_shared<HostJob<core::UsageOutcome>>(usage_report_job(account));
    return HostJob<core::UsageOutcome>([usage_dir, account = std::move(account), max_age_s, report] {
        if (!usage_dir)
            return std::move(*report).run();
        return core::usage_cache_refresh(*usage_dir, account, now_seconds(), max_age_s,
                                         [report] { return std::move(*report).run(); });
    });
}

HostJob<core::UsageOutcome> CliHost::usage_update_job(std::string account, uint64_t max_age_s, std::string second,
                                                      uint8_t flags, uint64_t number) {
    auto usage_dir = host_usage_dir(m_env);
    std::optional<UsageRecorder> recorder;
    if (usage_dir && m_events) {
        tui::AppEventSender sender = m_events->clone();
        recorder = UsageRecorder{*usage_dir,
                                 [sender, account, number, flags] {
                                     return sender.post(tui::AppEventUsageWindows{account, number, flags});
                                 },
                                 number, flags};
    }
    return HostJob<core::UsageOutcome>([usage_dir, account = std::move(account), max_age_s, second = std::move(second),
                                        recorder = std::move(recorder), env = m_env.clone_box()] {
        auto report = [&] { return run_usage_report(account, second, *env, recorder); };
        if (!usage_dir)
            return report();
        return core::usage_cache_refresh(*usage_dir, account, now_seconds(), max_age_s, report);
    });
}

HostJob<std::optional<std::string>> CliHost::usage_cached_job(std::string account) {
    auto usage_dir = host_usage_dir(m_env);
    return HostJob<std::optional<std::string>>([usage_dir, account = std::move(account)]() -> std::optional<std::string> {
        if (!usage_dir)
            return std::nullopt;
        auto cached = core::usage_cache_read(*usage_dir, account, now_seconds(), USAGE_CACHED_MAX_AGE_S);
        if (!cached)
            return std::nullopt;
        auto usage_line = core::split_usage_marker(*cached).usage_line;
        if (!usage_line)
            return std::nullopt;
        return std::string(*usage_line);
    });
}

HostJob<core::UsageOutcome> CliHost::balance_card_job(std::string account, std::string second) {
    std::string card = "  account  " + account;
    for (const core::CredentialSource& source : core::credential_sources_list(m_env, std::nullopt))
        if (source.address == account) {
            if (source.signed_out)
                card += std::string(core::translate_ui_text(" · signed out"));
            break;
        }
    if (const auto address = core::account_address_parse(account)) {
        const core::AuthStore store = core::auth_load_from_env(m_env).value_or(core::AuthStore{});
        card += "\n" + std::string(11, ' ') + core::account_source_note(store, *address, now_seconds());
    }
    return HostJob<core::UsageOutcome>([card = std::move(card), account = std::move(account),
                                        second = std::move(second), env = m_env.clone_box()] {
        core::UsageOutcome report = run_usage_report(account, second, *env);
        std::string text = std::move(report.text);
        if (text.starts_with(core::SIGNED_OUT_MARKER))
            text = host_text("signed out: ") + text.substr(core::SIGNED_OUT_MARKER.size());
        return core::UsageOutcome{report.status, card + "\n  balance  " + text};
    });
}

HostJob<Result<std::string>> CliHost::limit_reset_job(std::string account) {
    return HostJob<Result<std::string>>([account = std::move(account), env = m_env.clone_box()]() -> Result<std::string> {
        auto address = core::account_address_parse(account);
        if (!address)
            return std::unexpected(address.error());
        const core::ProviderSpec* spec = core::provider_find(address->provider);
        if (!spec)
            return std::unexpected(Error::invalid(host_text("unknown provider: {}", {address->provider})));
        return limit_reset_use(*spec, account, *env);
    });
}

HostJob<Result<std::string>> CliHost::remove_model_job(std::string account, std::string model) {
    return HostJob<Result<std::string>>([account = std::move(account), model = std::move(model), env = m_env.clone_box()] {
        return model_remove_task(*env, account, model);
    });
}

HostJob<ModelPriceLine> CliHost::describe_model_job(std::string account, std::string model) {
    auto config_dir = host_config_dir(m_env);
    return HostJob<ModelPriceLine>([config_dir, account = std::move(account), model = std::move(model)] {
        return describe_model_in_catalog(core::models_catalog_read_or_empty(config_dir), account, model);
    });
}

HostJob<std::string> CliHost::pools_text_job() {
    return HostJob<std::string>([env = m_env.clone_box()] {
        std::string text;
        for (const std::string& name : pool_account_candidates(*env, true))
            text += "# " + name + "\n";
        if (auto data_dir = host_data_dir(*env))
            core::pool_cooldowns_load(data_dir->string(), now_seconds());
        auto config_dir = host_config_dir(*env);
        if (!config_dir)
            return text;
        auto file = core::read_text_file((*config_dir / "pools.toml").string(), POOLS_FILE_MAX);
        if (file)
            text += *file;
        else
            text += core::pools_render(core::pools_load(*config_dir));
        return text;
    });
}

HostJob<Result<std::string>> CliHost::save_pools_job(std::string text) {
    auto config_dir = host_config_dir(m_env);
    return HostJob<Result<std::string>>([config_dir, text = std::move(text)]() -> Result<std::string> {
        if (!config_dir)
            return std::unexpected(Error::invalid(host_text("no configuration directory")));
        core::Pools pools = QUARNEL_TRY(core::pools_parse(text));
        QUARNEL_TRY(core::pools_save(*config_dir, pools));
        return host_text("pools.toml was saved");
    });
}

HostJob<Result<core::UpdateOutcome>> CliHost::release_check_job(uint8_t flag_a, uint8_t flag_b, uint8_t flag_c) {
    return HostJob<Result<core::UpdateOutcome>>(
        [plan = release_check_plan(m_env, flag_a, flag_b, flag_c)] { return release_check_run(plan); });
}

HostJob<Result<std::string>> CliHost::image_job(std::string line) {
    std::filesystem::path working_dir = tui::current_dir_or_dot();
    return HostJob<Result<std::string>>([line = std::move(line), working_dir, env = m_env.clone_box()] {
        auto config_dir = host_config_dir(*env);
        core::Settings settings = core::settings_load(config_dir);
        return core::image_command_run(line, settings, config_dir, working_dir);
    });
}

HostJob<Result<std::string>> CliHost::import_auth_job() {
    return HostJob<Result<std::string>>(
        [env = m_env.clone_box()] { return config_import_task(*env, ImportDirection::FromWsl); });
}

} // namespace quarnel::cli
