/*
 * Recomputes the request fields of model records from the settings in use, the saved settings, the
 * catalog and the current model and account. Both refresh entry points go through refresh_records,
 * which works out the current pair's values once, hands them to record_request_settings for the
 * records picked, and then sets two flags about differences from the saved settings. Within a
 * record the ladder comes first, because the shown effort and its warning are judged against the
 * levels derived from it. References read as model@account, split at the last '@', and
 * current_model passes through the same split before names are compared.
 */
#include "app/models/request_settings.h"

#include "accounts/catalog/catalog_marks.h"
#include "accounts/catalog/lookups.h"
#include "agent/agent_state.h"
#include "agent/service_tier.h"
#include "agent/settings/model_lookup.h"
#include "ai/model_gates.h"
#include "app/models/effort_rules.h"
#include "app/models/model_ref_rules.h"
#include "app/models/model_switch.h"
#include "app/settings/settings_unsaved.h"
#include "state/models/model_parts.h"
#include "state/settings/effort_for_model.h"
#include "app/models/models_state.h"

#include <algorithm>
#include <limits>

namespace quarnel::app {

namespace {

using ai::EffortLevel;

// The 1-based place is kept in a uint8_t, so place 300 is stored as 255 instead of wrapping to 44.
constexpr uint8_t ROTATION_PLACE_MAX = 255;

uint32_t capped(uint64_t tokens)
{
    // Clamps before narrowing: 4294967297 becomes 4294967295, where a bare cast would give 1.
    return uint32_t(std::min<uint64_t>(tokens, std::numeric_limits<uint32_t>::max()));
}

// The model part of a reference: its text before the last '@'.
std::string_view reference_model(std::string_view reference)
{
    // Without an '@', rfind gives npos and the whole text is the model; "a@b@c" gives "a@b".
    return reference.substr(0, reference.rfind('@'));
}
// Empty when the reference has no '@'. The view points into the reference, whose text must outlive
// it.
std::string_view reference_account(std::string_view reference)
{
    const size_t at = reference.rfind('@');
    return at == std::string_view::npos ? std::string_view() : reference.substr(at + 1);
}

bool claude_provider(std::string_view account)
{
    const std::string_view provider = account_provider(account);
    return provider == "anthropic" || provider == "claude-code";
}

// Matches the exact name and takes the first of duplicate entries. A configured Off comes back as
// a value, distinct from the empty result for no entry.
std::optional<EffortLevel> keyed_effort(const state::Settings& settings, std::string_view name)
{
    for (const auto& entry : settings.model_efforts)
        if (entry.key == name)
            return entry.value;
    return std::nullopt;
}

// The level the settings give a model name: its entry, else the reference's own suffix, else the
// `effort` key.
std::optional<EffortLevel> settings_level(const state::Settings& settings, std::string_view name)
{
    if (auto level = keyed_effort(settings, name))
        return level;
    if (auto suffix = ai::model_split_effort_suffix(name).level)
        return suffix;
    // This may be empty too. Callers needing a level then fall back to ai::model_special_case,
    // while the unsaved check compares the empty results as they are.
    return settings.effort;
}

// The 0-based place of the first rotation entry naming the reference.
std::optional<size_t> rotation_place(const state::Settings& settings, std::string_view reference)
{
    // Scans from the front, so a reference listed twice reports its earlier place.
    for (size_t i = 0; i < settings.rotation.size(); ++i)
        if (model_ref_equals(settings.rotation[i], reference))
            return i;
    return std::nullopt;
}

// The output limit the settings give a model name, 0 for none.
uint32_t settings_output_limit(const state::Settings& settings, std::string_view name)
{
    for (const auto& entry : settings.model_output_limits)
        if (entry.key == name)
            return capped(entry.value);
    return 0;
}

// Keeps an allowed level, else takes the nearest one the app offers. current_effort_differs passes
// both of its sides through here, so two levels that land on the same one count as equal.
ai::EffortLevel fitted(const AppState& state, EffortLevel level,
                       std::span<const state::KeyedValue<ai::EffortLevel>> configured)
{
    if (effort_level_allowed(state, level, configured))
        return level;
    return ai::effort_list_nearest(level, app_effort_levels(state));
}

// Returns literals, not a view of the argument, so the result stays valid after the word it was
// read from is destroyed. Any other word gives an empty view.
std::string_view tier_word(std::string_view word)
{
    if (word == "priority")
        return "priority";
    if (word == "ultrafast")
        return "ultrafast";
    return {};
}

// Whether the effort in force for the current model differs from the one the saved settings give.
bool current_effort_differs(const AppState& state)
{
    const state::Settings& saved = state.models->follow.settings_saved;
    const std::string_view name = reference_model(state.current_model);
    const std::string_view base = ai::model_split_effort_suffix(model_ref_split(state.current_model).model).base;
    // Options are looked up under the name without its effort suffix. With none stored, nothing
    // departs from the settings and no difference is reported.
    const std::optional<EffortLevel> chosen = app_model_option(state, base);
    if (!chosen)
        return false;
    const EffortLevel from_file = settings_level(saved, name).value_or(ai::model_special_case(state.current_account, name));
    // Each side is fitted with its own configured efforts, in use against saved, so an edit to
    // those lists can also show up as a difference.
    return fitted(state, *chosen, state.settings.model_efforts) != fitted(state, from_file, saved.model_efforts);
}

// The current_* arguments describe the current pair only and are used just when the record is that
// pair; other records look up their own figures.
void record_request_settings(const AppState& state, AccountsModelRow& record, uint8_t current_mode,
                             uint32_t current_limit, uint32_t current_max)
{
    const state::Settings& in_use = state.settings;
    const auto& catalog = state.models->catalog_accounts;
    const std::string_view model = reference_model(record.reference);
    const std::string_view account = reference_account(record.reference);

    ai::EffortSet configured =
        agent::settings_lookup_model_value(in_use.model_levels, catalog, state.current_account, record.reference).value;
    // Levels from the settings are added to the record's own, not put in their place. If both are
    // empty, the ladder is resolved from nullopt; otherwise EFFORT_SET_KNOWN is added to mark the
    // set as real.
    configured |= record.efforts;
    record.ladder = agent::resolve_model_effort_ladder(
        account, model, configured ? std::optional<ai::EffortSet>(configured | ai::EFFORT_SET_KNOWN) : std::nullopt);
    // On antigravity accounts the effort suffix is dropped here, and the stripped name is then the
    // key for levels, limits and tiers.
    const std::string_view name = account_is_antigravity(account) ? ai::model_split_effort_suffix(model).base : model;
    const ai::EffortList levels = effort_levels_for(name, record.ladder.set);

    const RowRequestEffort effort =
        row_request_effort(in_use, state.models->follow.settings_saved, record.reference, state.current_model,
                           state.current_account, state.effort_level, levels);
    record.marks = effort.marks;
    record.rotation_position = effort.rotation_position;
    record.shown_effort = effort.shown_effort;
    record.effort_configured = effort.effort_configured;

    // Both parts must match: the same model on another account is not current and must not take
    // the current pair's limits.
    const bool current = name == reference_model(state.current_model) && account == state.current_account;
    const uint32_t max_output =
        current ? current_max
                : agent::model_max_output_tokens(account, name, agent::catalog_model_column_b(catalog, account, name));
    record.output_limit = current ? current_limit : settings_output_limit(in_use, name);
    // The tier mode was obtained for the current pair, so other records pass TIER_MODE_UNKNOWN and
    // are judged by the catalog.
    const SpeedOffers offers = model_speed_offers(catalog, current ? current_mode : TIER_MODE_UNKNOWN, account, name);
    record.speed_offered = offers.offered != 0;
    record.service_tier = service_tier_for_account(state, name, account);

    // Records are reused between refreshes and the bits below are only added, so old warnings must
    // be cleared first.
    record.warnings = 0;
    // Only Xhigh and Max can warn. They can fall outside the levels because row_request_effort may
    // show a configured or current level without fitting it.
    if (record.shown_effort && (*record.shown_effort == EffortLevel::Xhigh || *record.shown_effort == EffortLevel::Max) &&
        !levels.contains(*record.shown_effort))
        record.warnings |= RECORD_WARN_EFFORT;
    // A maximum of 0 means unknown and gives no warning: a limit of 64000 warns against 32000, but
    // not against 0.
    if (max_output != 0 && record.output_limit > max_output)
        record.warnings |= RECORD_WARN_OUTPUT;
    // Warns for a tier that is offered but not usable. With offered 3 and usable 1, common is 1:
    // "ultrafast" warns and "priority" does not.
    const uint8_t common = offers.usable & offers.offered;
    if ((record.service_tier == "priority" && (offers.offered & SPEED_PRIORITY) && !(common & SPEED_PRIORITY)) ||
        (record.service_tier == "ultrafast" && offers.offered >= SPEED_ULTRAFAST && !(common & SPEED_ULTRAFAST)))
        record.warnings |= RECORD_WARN_TIER;
}

} // namespace

uint32_t app_max_output_tokens(const AppState& state)
{
    const ModelsState& models = *state.models;
    // A probe counts only for the pair it was made for. When it matches but holds no maximum, the
    // answer is 0 at once, without trying the sources below.
    if (const auto& probe = models.effort_probe;
        probe && probe->model == state.current_model && probe->account == state.current_account)
        return probe->max_output ? capped(*probe->max_output) : 0;
    if (models.output_limit != 0)
        return capped(models.output_limit);
    const std::string_view name = reference_model(state.current_model);
    return agent::model_max_output_tokens(
        state.current_account, name, agent::catalog_model_column_b(models.catalog_accounts, state.current_account, name));
}

uint32_t app_effort_output_limit(const AppState& state, ai::EffortLevel level)
{
    const std::string_view name = reference_model(state.current_model);
    const ai::EffortSet ladder = state.models->effort_ladder.set;
    // The ladder is passed on only if it carries EFFORT_SET_KNOWN; nullopt keeps an unknown ladder
    // distinct from one with no levels.
    return state::effort_output_limit(state.current_account, name, level,
                                      (ladder & ai::EFFORT_SET_KNOWN) != 0 ? std::optional(ladder) : std::nullopt,
                                      app_max_output_tokens(state), 0);
}

SpeedOffers model_speed_offers(const std::vector<accounts::CatalogAccount>& catalog, uint8_t tier_mode,
                               std::string_view account, std::string_view model)
{
    const std::optional<accounts::CatalogModelRow> row = accounts::catalog_model_entry(catalog, account, model);
    // Keeps just the two speed bits, since the row's tiers may hold others; a model without a row
    // gets 0.
    const uint8_t mask = row ? uint8_t(row->tiers & (SPEED_PRIORITY | SPEED_ULTRAFAST)) : 0;
    // For Claude accounts priority is always offered, and usable only where the catalog names it
    // for this model.
    const auto claude_offer = [&] {
        return SpeedOffers{SPEED_PRIORITY,
                           uint8_t(accounts::model_speed_tier_for_account(catalog, account, model, "priority") ? SPEED_PRIORITY : 0)};
    };
    switch (tier_mode) {
    case 4: return {SPEED_PRIORITY | SPEED_ULTRAFAST, mask};
    case TIER_MODE_UNKNOWN:
        if (claude_provider(account))
            return claude_offer();
        // One known tier is enough to offer both: mask 1 gives offered 3 and usable 1, so
        // ultrafast appears as offered but not usable.
        if (row && mask != 0)
            return {SPEED_PRIORITY | SPEED_ULTRAFAST, mask};
        return {};
    case 0: return claude_provider(account) ? claude_offer() : SpeedOffers{};
    default: return {};
    }
}

RowRequestEffort row_request_effort(const state::Settings& in_use, const state::Settings& saved,
                                    std::string_view reference, std::string_view current_model,
                                    std::string_view current_account, EffortLevel effort_level,
                                    const ai::EffortList& levels)
{
    RowRequestEffort out;
    out.marks = settings_model_roles(in_use, reference);
    const std::optional<size_t> place = rotation_place(in_use, reference);
    // Place 0 becomes position 1, leaving 0 to mean that the reference is not in the rotation.
    out.rotation_position = place ? uint8_t(std::min<size_t>(*place + 1, ROTATION_PLACE_MAX)) : 0;

    const std::string_view name = reference_model(reference);
    // Must run before RECORD_MARK_UNSAVED is added, while out.marks still holds plain roles
    // comparable with the saved ones. A changed rotation place counts as unsaved too.
    if (settings_model_roles(saved, reference) != out.marks || rotation_place(saved, reference) != place ||
        settings_level(in_use, name) != settings_level(saved, name))
        out.marks |= RECORD_MARK_UNSAVED;

    const std::string_view account = reference_account(reference);
    const std::string_view judged = account_is_antigravity(account) ? ai::model_split_effort_suffix(name).base : name;
    const bool current = judged == reference_model(current_model) && account == current_account;
    out.effort_configured = current || state::settings_effort_for_model(in_use, reference).has_value();
    // Marks, rotation position and effort_configured are already filled in; only shown_effort
    // stays empty, and levels[0] below is never read from an empty list.
    if (name.empty() || levels.empty())
        return out;

    // A configured "max" or "xhigh" is kept even if the levels lack it, but only for a model with
    // the fast suffix that has some level other than Off. Showing it unfitted is what lets the
    // effort warning appear.
    std::optional<EffortLevel> configured_extra;
    if (const std::optional<std::string> word = state::settings_effort_for_model(in_use, reference);
        word && (*word == "max" || *word == "xhigh")) {
        const bool beyond_off = std::any_of(levels.levels().begin(), levels.levels().end(),
                                            [](EffortLevel l) { return l != EffortLevel::Off; });
        if (state::model_fast_suffix_split(account_provider(account), name).fast && beyond_off)
            configured_extra = *word == "max" ? EffortLevel::Max : EffortLevel::Xhigh;
    }
    const auto unless_off = [](EffortLevel level) {
        return level == EffortLevel::Off ? std::nullopt : std::optional<EffortLevel>(level);
    };

    // A sole level of Off is shown as no effort. For the current model, Xhigh or Max in force
    // still wins: levels {Off} with Max in force shows Max, with any lower level nothing.
    if (levels.size() == 1) {
        const EffortLevel only = levels[0];
        if (current)
            out.shown_effort = effort_level == EffortLevel::Xhigh || effort_level == EffortLevel::Max
                                   ? std::optional<EffortLevel>(effort_level)
                                   : unless_off(only);
        else
            out.shown_effort = configured_extra ? configured_extra : unless_off(only);
        return out;
    }
    // The level in force is shown as it is, not moved to the nearest listed level.
    if (current) {
        out.shown_effort = effort_level;
        return out;
    }
    if (configured_extra) {
        out.shown_effort = configured_extra;
        return out;
    }
    const EffortLevel wanted = settings_level(in_use, name).value_or(ai::model_special_case(account, name));
    out.shown_effort = ai::effort_list_nearest(wanted, levels);
    return out;
}

std::string_view service_tier_for_account(const AppState& state, std::string_view model, std::string_view account)
{
    // The first entry for the model settles the matter, even when it yields no tier: "standard"
    // here overrides a faster `service_tier` key.
    for (const auto& entry : state.settings.model_tiers)
        if (entry.key == model) {
            if (entry.value.empty() || entry.value == "standard")
                return {};
            // The Claude accounts know one faster tier: any word the person chose asks for it.
            if (claude_provider(account))
                return "priority";
            return tier_word(entry.value);
        }
    if (!state.settings.service_tier)
        return {};
    // The key names a tier only where the account offers it for the model: a model the catalog
    // names no fast tier for (or has no row for) goes at the standard speed as far as is known.
    const auto& catalog = state.models->catalog_accounts;
    if (!accounts::model_speed_tier_for_account(catalog, account, model, *state.settings.service_tier))
        return {};
    const Result<std::optional<std::string>> resolved =
        agent::service_tier_resolve(catalog, account, model, *state.settings.service_tier);
    // A failed or empty resolution means no tier. tier_word is needed here because `resolved` is a
    // local and a view into it would dangle on return.
    return resolved && *resolved ? tier_word(**resolved) : std::string_view();
}

namespace {

// The records `wanted` picks get their request fields, then the flags that read the current pair.
template <class Wanted>
void refresh_records(AppState& state, Wanted wanted)
{
    const std::string_view name = reference_model(state.current_model);
    const uint8_t current_mode = effort_probe_tier_mode(state, state.current_account, state.current_model);
    uint32_t current_limit = settings_output_limit(state.settings, name);
    // The override belongs to one model name and replaces the configured limit only for that name,
    // even when its value is 0.
    if (const auto& own = state.models->output_limit_override; own && own->first == name)
        current_limit = own->second;
    const uint32_t current_max = app_max_output_tokens(state);
    for (AccountsModelRow& record : state.models->accounts_models)
        if (wanted(record))
            record_request_settings(state, record, current_mode, current_limit, current_max);

    state.models->effort_differs = current_effort_differs(state);
    state.settings_unsaved = settings_differ_for_window(state.settings, state.models->follow.settings_saved);
}

} // namespace

void app_refresh_request_settings(AppState& state)
{
    // All records are redone because marks, efforts and limits depend on the settings and the
    // current pair, which can affect records of any account.
    refresh_records(state, [](const AccountsModelRow&) { return true; });
}

void app_refresh_request_settings_for_list(AppState& state, std::string_view account)
{
    // The current account's records too: its level, output limit and ladder may have moved with
    // the list. Every other record reads only what a model list does not change.
    const std::string& current = state.current_account;
    refresh_records(state, [&](const AccountsModelRow& record) {
        const std::string_view owner = reference_account(record.reference);
        return owner == account || owner == current;
    });
}

} // namespace quarnel::app
