// session/run/target/composite_target.cpp: a composite account named as the run's model, or
// the default role of pools.toml, turned into one of its sources.
#include "session/run/target/composite_target.h"

#include "accounts/usage/limit_registry.h"
#include "platform/file.h"
#include "session/messages.h"
#include "session/run/account/usable_accounts.h"
#include "session/run/run_environment.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"

#include <algorithm>
#include <system_error>

namespace quarnel::session {
namespace {

std::string_view account_provider_part(std::string_view account) { return account.substr(0, account.find('/')); }

bool account_text_is_antigravity(std::string_view account) {
    return account == "antigravity" || account.starts_with("antigravity/");
}

// A back end whose usability cannot be asked keeps the model.
bool model_usable_or_unknown(std::string_view model, std::string_view account) {
    return accounts::model_usable_on_backend(model, account).value_or(true);
}

bool composite_limits_pass(const accounts::PoolSource& candidate, CompositePass pass, uint64_t now_s,
                   const std::span<const std::string>* keyed) {
    const std::string& account = candidate.account;
    if (accounts::limit_registry_model_limited(account, candidate.model, now_s))
        return false;
    if (accounts::limit_registry_account_state(account) != 0)
        return false;
    if (account_provider_part(account) == "agy-cli" && accounts::signed_out_is_marked(account))
        return false;
    if (keyed && std::ranges::find(*keyed, account) == keyed->end())
        return false;
    const std::string_view model =
        account_text_is_antigravity(account) ? state::model_split_effort_suffix(candidate.model).base : std::string_view(candidate.model);
    if (!model_usable_or_unknown(model, account))
        return false;
    if (pass.strict) {
        const accounts::LimitAccountStatus status = accounts::limit_registry_account_status(account, model, now_s);
        if (status.limit_open && status.highest_window >= 1000)
            return false;
    }
    switch (pass.window) {
    case CompositeWindowLevel::NoWindow:
        return accounts::limit_registry_window_kind(account, model, now_s) == 4;
    case CompositeWindowLevel::NoOpenWindow:
        return !accounts::limit_registry_model_window(account, model, now_s);
    case CompositeWindowLevel::Ignore:
        return true;
    }
    return true;
}

std::optional<accounts::PoolSource> composite_pick_first(std::span<const accounts::PoolSource> candidates, CompositePass pass,
                                         uint64_t now_s, const std::span<const std::string>* keyed) {
    for (const accounts::PoolSource& candidate : candidates)
        if (composite_limits_pass(candidate, pass, now_s, keyed))
            return candidate;
    return std::nullopt;
}

const accounts::PoolAccount* default_role_composite(const CompositeFile& file) {
    for (const auto& [role, value] : file.roles)
        if (role == "default")
            return accounts::account_find_by_label(file.pools.accounts, value);
    return nullptr;
}

} // namespace

bool composite_candidate_passes(const accounts::PoolSource& candidate, CompositePass pass, uint64_t now_s) {
    return composite_limits_pass(candidate, pass, now_s, nullptr);
}

uint64_t composite_now_seconds() { return static_cast<uint64_t>(platform::wall_clock_ns() / 1'000'000'000); }

CompositeFile composite_file_load(const std::filesystem::path& config_dir) {
    CompositeFile file;
    std::error_code failure;
    if (!std::filesystem::exists(config_dir / "pools.toml", failure))
        return file;
    // FIXME: the pools.toml reader keeps no role entries yet, so the default role is never seen.
    if (Result<accounts::Pools> pools = accounts::pools_load(config_dir))
        file.pools = std::move(*pools);
    else
        file.warnings.push_back(pools.error().message());
    return file;
}

std::string composite_unavailable_message(const accounts::PoolAccount& composite, bool russian) {
    std::vector<std::string_view> models;
    for (const accounts::PoolSource& source : composite.sources)
        if (std::ranges::find(models, source.model) == models.end())
            models.push_back(source.model);
    std::string listed;
    for (std::string_view model : models) {
        if (!listed.empty())
            listed += ", ";
        listed += "«";
        listed += model;
        listed += "»";
    }
    return state::fill_placeholders(
        state::translate_message(russian, "the composite «{}» has nowhere to start: no account of its sources serves "
                                          "{} — see /accounts → Composites"),
        {composite.label, listed});
}

std::optional<accounts::PoolSource> composite_pick_candidate(std::span<const accounts::PoolSource> candidates,
                                                             CompositePass pass, uint64_t now_s,
                                                             const std::optional<std::filesystem::path>&) {
    return composite_pick_first(candidates, pass, now_s, nullptr);
}

std::optional<accounts::PoolSource>
composite_pick_keyed_candidate(std::span<const accounts::PoolSource> candidates, CompositePass pass, uint64_t now_s,
                               const std::optional<std::filesystem::path>&, std::span<const std::string> keyed_accounts) {
    return composite_pick_first(candidates, pass, now_s, &keyed_accounts);
}

Result<void> composite_target_resolve(state::ModelRef& ref, const RunEnvironment& env) {
    std::optional<std::filesystem::path> config_dir = state::config_dir_from_env(env.source());
    if (!config_dir)
        return {};
    const CompositeFile file = composite_file_load(*config_dir);
    for (const std::string& warning : file.warnings)
        print_error_line(warning);
    return composite_target_resolve_in(ref, env, file, *config_dir);
}

Result<void> composite_target_resolve_in(state::ModelRef& ref, const RunEnvironment& env, const CompositeFile& file,
                                         const std::filesystem::path& config_dir) {
    // A reference that names an account is that account's, whatever its model is called.
    if (file.pools.accounts.empty() || ref.account)
        return {};
    const bool by_model = ref.model.has_value();
    const accounts::PoolAccount* composite = nullptr;
    if (by_model) {
        composite = accounts::account_find_by_label(file.pools.accounts, *ref.model);
        if (!composite)
            return {};
    } else {
        composite = default_role_composite(file);
        if (!composite)
            return {};
    }

    const uint64_t now_s = composite_now_seconds();
    if (std::optional<std::filesystem::path> data_dir = state::data_dir_from_env(env.source()))
        (void)accounts::pool_cooldowns_load(data_dir->string(), now_s); // nothing recorded without the reader
    const std::vector<std::string> keyed = usable_account_addresses(env.source(), AccountListScope::All);

    if (by_model && composite->sources.empty())
        return std::unexpected(
            Error::invalid(accounts::composite_no_sources_message(composite->label, state::lang_translates_now())));

    const std::vector<accounts::PoolSource> candidates = accounts::account_resolve_for_turn(*composite, 0, true, now_s);
    const std::optional<std::filesystem::path> dir = config_dir;
    std::optional<accounts::PoolSource> chosen;
    for (CompositePass pass : COMPOSITE_PASSES) {
        chosen = by_model ? composite_pick_candidate(candidates, pass, now_s, dir)
                          : composite_pick_keyed_candidate(candidates, pass, now_s, dir, keyed);
        if (chosen)
            break;
    }
    if (!chosen)
        for (const accounts::PoolSource& candidate : candidates) {
            if (!by_model && std::ranges::find(keyed, candidate.account) == keyed.end())
                continue;
            if (model_usable_or_unknown(candidate.model, candidate.account)) {
                chosen = candidate;
                break;
            }
        }
    if (!chosen) {
        if (by_model)
            return std::unexpected(Error::invalid(composite_unavailable_message(*composite, state::lang_translates_now())));
        return {};
    }

    if (composite->rotate)
        (void)accounts::composite_cursor_store(composite->label, *chosen); // the rotation is best effort
    selected_account_label_set(composite->label);
    ref.model = chosen->model;
    Result<state::AccountAddress> account = state::account_address_parse(chosen->account);
    ref.account = account ? std::optional<state::AccountAddress>(std::move(*account)) : std::nullopt;
    return {};
}

std::optional<ai::EffortLevel> composite_effort_for_run(std::optional<ai::EffortLevel> level_asked,
                                                        const std::optional<std::string>& word_asked,
                                                        const std::optional<std::string>& selected_label,
                                                        const state::AccountAddress& run_account,
                                                        std::string_view model, const RunEnvironment& env) {
    if (level_asked || word_asked || !selected_label)
        return std::nullopt;
    std::optional<std::filesystem::path> config_dir = state::config_dir_from_env(env.source());
    if (!config_dir)
        return std::nullopt;
    Result<accounts::Pools> pools = accounts::pools_load(*config_dir);
    if (!pools)
        return std::nullopt;
    const accounts::PoolAccount* composite = accounts::account_find_by_label(pools->accounts, *selected_label);
    if (!composite)
        return std::nullopt;
    const std::string account = state::account_address_text(run_account);
    for (const accounts::PoolSource& source : composite->sources)
        if (source.account == account && source.model == model)
            // FIXME: pools.toml's reader keeps no effort word with a source yet.
            return std::nullopt;
    return std::nullopt;
}

} // namespace quarnel::session
