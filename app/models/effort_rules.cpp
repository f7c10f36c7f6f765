/*
 * Works out which effort levels and what context window hold for the current model, and fits the
 * chosen level to them. app_apply_model_limits resolves the window and stores the effort ladder;
 * app_effort_levels then reads that ladder, or a current probe in its place.
 * app_effort_levels_refresh comes after it and needs the ladder's set from before, so a caller
 * saves that set first. Results go into the shared state, and a changed level is also left as a
 * pending update.
 */
#include "app/models/effort_rules.h"

#include "accounts/catalog/builtin/documented_tables.h"
#include "accounts/catalog/catalog_marks.h"
#include "agent/agent_state.h"
#include "agent/model_resolve.h"
#include "app/models/model_ref_rules.h"
#include "app/models/model_switch.h"
#include "app/models/request_settings.h"
#include "state/models/model_parts.h"
#include "state/settings/model_setting_ops.h"
#include "app/models/models_state.h"

namespace quarnel::app {

namespace {

using ai::EffortLevel;
using ai::EffortList;

// The model's name: the reference without its account.
std::string_view model_name(std::string_view reference)
{
    // Cuts at the last '@': "a/b@c" gives "a/b". Without one, rfind gives npos and substr returns
    // the whole text.
    return reference.substr(0, reference.rfind('@'));
}

// Must be asked before effort_probe is dereferenced. A probe of the same model under another
// account does not count.
bool probe_is_current(const AppState& state)
{
    const auto& probe = state.models->effort_probe;
    return probe && probe->model == state.current_model && probe->account == state.current_account;
}

} // namespace

// Stands in when a set cannot be turned into a list; it has no level above High.
EffortList effort_default_list()
{
    EffortList list;
    for (EffortLevel level : {EffortLevel::Off, EffortLevel::Low, EffortLevel::Medium, EffortLevel::High})
        list.push(level);
    return list;
}

EffortList effort_levels_for(std::string_view model, ai::EffortSet set)
{
    // Only the part after the last '/' is tested, so a name with a path before it is matched as
    // well.
    const size_t slash = model.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? model : model.substr(slash + 1);
    // For these names the set is not looked at: the list is Low, High and Max, without Off.
    if (last.starts_with("ultramarine-1")) {
        EffortList list;
        for (EffortLevel level : {EffortLevel::Low, EffortLevel::High, EffortLevel::Max})
            list.push(level);
        return list;
    }
    return ai::effort_set_to_list(set).value_or(effort_default_list());
}

state::EffortLadderInfo effort_ladder_info(const state::Settings& settings, const agent::EffortLadder& ladder,
                                           std::string_view model)
{
    state::EffortLadderInfo info;
    info.set = ladder.set;
    // A settings entry for the model decides the source before the ladder's own is looked at. The
    // set stays the ladder's, into which app_apply_model_limits has already put the settings'
    // levels.
    for (const auto& entry : settings.model_levels)
        if (entry.key == model) {
            info.source = state::EffortSource::Settings;
            return info;
        }
    switch (ladder.source) {
    case agent::EffortSource::Declared:
    case agent::EffortSource::OpenAiDefault:
        info.source = state::EffortSource::Provider;
        break;
    case agent::EffortSource::Masked:
        info.source = state::EffortSource::Learned;
        break;
    case agent::EffortSource::Documented:
        info.source = state::EffortSource::Documentation;
        break;
    case agent::EffortSource::Observed:
        info.source = state::EffortSource::Unknown;
        break;
    }
    return info;
}

EffortList app_effort_levels(const AppState& state)
{
    // A current probe that holds a set replaces the ladder's set; the two are not merged.
    ai::EffortSet set = state.models->effort_ladder.set;
    if (probe_is_current(state) && state.models->effort_probe->state == EffortProbeState::HoldsSet)
        set = state.models->effort_probe->set;
    return effort_levels_for(state.current_model, set);
}

uint8_t effort_probe_tier_mode(const AppState& state, std::string_view account, std::string_view model)
{
    // The account and model asked about must be the current ones, since the only probe kept is for
    // those.
    if (!probe_is_current(state) || account != state.current_account || model != state.current_model)
        return TIER_MODE_UNKNOWN;
    return state.models->effort_probe->tier_mode;
}

bool effort_extra_levels_possible(const AppState& state, std::string_view account, std::string_view model)
{
    // An unknown mode, which includes having no current probe, leaves the decision to the name's
    // fast mark. A known mode can only take the permission away: whatever the mode, a model
    // without that mark gets false.
    const uint8_t mode = effort_probe_tier_mode(state, account, model);
    const bool fast = state::model_fast_suffix_split(account_provider(account), model).fast;
    if (mode == TIER_MODE_UNKNOWN)
        return fast;
    if (probe_is_current(state) && state.models->effort_probe->single_word_declaration)
        return false;
    if (mode == 3 || mode > 4)
        return false;
    return fast;
}

// Tells whether a level may stay although the list lacks it, not whether it is valid: a level in
// the list gets false. With Off, Low and High listed, a configured Max can pass, while Low cannot.
// Callers therefore treat false as a reason to fit the level to the list.
bool effort_level_allowed(const AppState& state, EffortLevel level,
                          std::span<const state::KeyedValue<ai::EffortLevel>> configured)
{
    const std::string_view name = model_ref_split(state.current_model).model;
    const std::string_view base = ai::model_split_effort_suffix(name).base;
    // A level counts as configured in two ways: as the model's option, kept under the name without
    // its effort suffix, or as an entry in `configured` under the full name.
    bool is_configured = app_model_option(state, base) == level;
    for (const auto& entry : configured)
        if (entry.key == name && entry.value == level)
            is_configured = true;
    if (!is_configured || (level != EffortLevel::Xhigh && level != EffortLevel::Max))
        return false;
    if (!effort_extra_levels_possible(state, state.current_account, state.current_model))
        return false;
    const EffortList list = app_effort_levels(state);
    // A list of nothing but Off shows no effort control to go beyond, so it allows no extra level.
    bool beyond_off = false;
    for (EffortLevel l : list.levels())
        beyond_off |= l != EffortLevel::Off;
    return beyond_off && !list.contains(level);
}

ai::EffortSet accounts_window_effort_set(const ModelsState& models, std::string_view account, std::string_view model)
{
    // For this provider the rows are looked up by the name without its effort suffix.
    if (account_provider(account) == "antigravity")
        model = ai::model_split_effort_suffix(model).base;
    for (const AccountsModelRow& row : models.accounts_models)
        if (row.account == account && row.model == model)
            return row.efforts;
    for (const AccountsExtraRef& extra : models.accounts_extra_refs) {
        const std::string_view ref = extra.reference;
        // Compares with "model@account" without building that string. For "ab" and "cde" the size
        // must be 6 with '@' at index 2. The size test comes first and keeps the index in range.
        if (ref.size() == model.size() + 1 + account.size() && ref.starts_with(model) && ref[model.size()] == '@' &&
            ref.ends_with(account))
            return extra.efforts;
    }
    // No bits at all, not even the known bit; app_apply_model_limits takes this as nothing
    // configured.
    return 0;
}

std::optional<EffortLevel> app_wanted_effort(const AppState& state)
{
    const std::string_view name = model_ref_split(state.current_model).model;
    if (auto chosen = app_model_option(state, ai::model_split_effort_suffix(name).base))
        return chosen;
    // Then the settings' level for the model, the level its reference carries, the settings' `effort`.
    std::string reference = state.current_model;
    // The account is added only when the reference carries none, so it never gets a second one.
    if (model_ref_split(reference).account.empty() && !state.current_account.empty())
        reference.append("@").append(state.current_account);
    return state::settings_model_effort_level(state.settings, reference);
}

bool app_model_window_from_catalog(const AppState& state)
{
    const std::string_view name = model_name(state.current_model);
    if (accounts::catalog_model_window(state.models->catalog_accounts, state.current_account, name).window != 0)
        return true;
    // The result is true as well when the documented table has no match; it is false only when the
    // table knows the model and the catalog gives no window.
    return accounts::documented_window_find(account_provider(state.current_account), name).kind ==
           accounts::DocumentedMatch::None;
}

// The order matters. The window is settled first, then the ladder is stored, and only then is the
// level fitted, because app_effort_levels reads the ladder from the state.
void app_apply_model_limits(AppState& state)
{
    ModelsState& models = *state.models;
    const std::string_view name = model_name(state.current_model);
    AccountLimits reported;
    if (auto found = models.account_limits.find(state.current_account); found != models.account_limits.end())
        reported = found->second;

    // The window: the settings' entry for the model, else what the account reported (both
    // explicit), else what a turn observed past the known window.
    uint64_t floor = 0;
    // The observed size counts only for the model and account it was seen on; otherwise the floor
    // stays 0 and changes nothing.
    if (models.observed_window && models.observed_window->model == state.current_model &&
        models.observed_window->account == state.current_account)
        floor = models.observed_window->tokens;
    // Entries of 0 are skipped, and of several entries for one model the last wins.
    std::optional<uint64_t> configured_window;
    for (const auto& entry : state.settings.model_windows)
        if (entry.key == name && entry.value > 0)
            configured_window = entry.value;
    // The Codex home's config.toml comes after the settings' own entry, as at the run's set-up;
    // its fold point counts unless the settings name one.
    agent::ContextExplicit codex;
    // These limits belong to one account and are left out for the others.
    if (models.codex_limits && models.codex_limits->account == state.current_account) {
        codex.window = models.codex_limits->limits.context_window;
        codex.threshold = models.codex_limits->limits.auto_compact_token_limit;
    }
    if (!configured_window && codex.window && *codex.window != 0)
        configured_window = codex.window;
    const agent::ContextSettings context{state.settings.model_windows, state.settings.compact_at,
                                         state.settings.context_max};
    // The fold point is resolved by itself, with the settings and the Codex limits, and does not
    // use the window worked out below.
    state.status.compaction_threshold =
        agent::model_context_window_resolve(codex, context, {}, state.current_account, state.current_model, 0).threshold;
    // When nothing explicit names the window, the catalog's stands when the catalog trusts it, else
    // the documented one when it is not below what the catalog lists.
    const accounts::CatalogWindow listed =
        accounts::catalog_model_window(models.catalog_accounts, state.current_account, name);
    // An untrusted catalog window is not used itself but still sets the least a documented one
    // must reach. With 100 listed, a documented 200 is taken, while a documented 80 leaves the
    // window unknown.
    uint64_t known_window = listed.trusted ? listed.window : 0;
    if (known_window == 0)
        if (const accounts::DocumentedWindow documented =
                accounts::documented_window_find(account_provider(state.current_account), name);
            documented.kind != accounts::DocumentedMatch::None && documented.row.value >= listed.window)
            known_window = documented.row.value;
    if (configured_window || reported.context_window) {
        // The settings' or Codex value goes before the reported one, and the observed floor can
        // raise either: 100 configured and 120 observed give 120.
        state.context_window = std::max(configured_window ? *configured_window : *reported.context_window, floor);
        state.context_window_known = true;
        models.context_window_explicit = true;
    } else if (known_window != 0) {
        state.context_window = std::max(known_window, floor);
        state.context_window_known = true;
        models.context_window_explicit = false;
    } else if (floor > 0) {
        // With only an observation to go by, the window can grow but not shrink; an old value that
        // was not known counts as 0.
        state.context_window = std::max(state.context_window_known ? state.context_window : 0, floor);
        state.context_window_known = true;
        models.context_window_explicit = false;
    } else {
        // A window that came from an entry now removed (`/context window auto`) is no longer known.
        if (models.context_window_explicit)
            state.context_window_known = false;
        // The number in context_window is left as it was; only the flags change.
        models.context_window_explicit = false;
    }
    // 0 stands for no reported limit.
    models.output_limit = reported.output_limit.value_or(0);

    // Joins the levels from the accounts window with those in the settings. An empty result is
    // passed on as none, so that the resolver is not handed an explicit set without levels;
    // otherwise the known bit is added.
    ai::EffortSet configured = accounts_window_effort_set(models, state.current_account, state.current_model);
    for (const auto& entry : state.settings.model_levels)
        if (entry.key == name)
            configured |= entry.value;
    models.effort_ladder = agent::resolve_model_effort_ladder(
        state.current_account, state.current_model,
        configured ? std::optional<ai::EffortSet>(configured | ai::EFFORT_SET_KNOWN) : std::nullopt);

    const EffortList list = app_effort_levels(state);
    // A single level other than Off leaves no choice, so it is put in force unless the configured
    // extra level may stay. The return skips the fitting below, which could undo that exception.
    if (list.size() == 1 && list[0] != EffortLevel::Off) {
        if (!effort_level_allowed(state, state.effort_level, state.settings.model_efforts))
            state.effort_level = list[0];
        return;
    }
    // For other accounts the level is not fitted here. The fit starts from the wanted level, not
    // the one in force, so an earlier forced step does not carry over.
    if (account_is_antigravity(state.current_account) && !list.contains(state.effort_level))
        state.effort_level = ai::effort_list_nearest(app_wanted_effort(state).value_or(state.effort_level), list);
}

// `previous_set` is the ladder's set from before app_apply_model_limits, which overwrites it;
// effort_probe_apply saves it in that order. Equal sets, or no current model, mean there is
// nothing to refit.
void app_effort_levels_refresh(AppState& state, ai::EffortSet previous_set)
{
    ModelsState& models = *state.models;
    if (previous_set == models.effort_ladder.set || state.current_model.empty())
        return;
    const EffortList previous = effort_levels_for(state.current_model, previous_set);
    EffortLevel candidate = state.effort_level;
    if (auto wanted = app_wanted_effort(state)) {
        // Repeats the earlier fit to see whether the level in force came from it. Say Max is
        // wanted and the old list made it High: if High is still in force, Max is tried again on
        // the new list; if Low is in force, it was picked since and stays.
        const EffortLevel fitted = ai::effort_list_nearest(*wanted, previous);
        // A level changed by hand since the last fit stays the candidate.
        candidate = fitted == state.effort_level ? *wanted : state.effort_level;
    }
    // The exception is asked for first, because fitting to the list would take away a configured
    // level that the list lacks.
    const EffortLevel level = effort_level_allowed(state, candidate, state.settings.model_efforts)
                                  ? candidate
                                  : ai::effort_list_nearest(candidate, app_effort_levels(state));
    state.effort_level = level;
    // Carries the model and set it was worked out for along with the level.
    models.pending_effort_update = PendingEffortUpdate{state.current_model, models.effort_ladder.set, level};
    // Last, because it gets only the state and the new level must already be there.
    app_refresh_request_settings(state);
}

} // namespace quarnel::app
