// keys/model_levels.cpp: a model's levels in this session.

#include "keys/model_levels.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <string>

#include "agent/agent_state.h"
#include "accounts/catalog/catalog_marks.h"
#include "accounts/catalog/lookups.h"
#include "agent/service_tier.h"
#include "app/models/checker_share.h"
#include "app/models/effort_rules.h"
#include "app/models/model_ref_rules.h"
#include "app/at_rest.h"
#include "app/models/request_settings.h"
#include "app/notices.h"
#include "keys/commands/look_commands.h"
#include "keys/key_outcomes.h"
#include "keys/role_edits.h"
#include "state/models/model_parts.h"
#include "state/settings/sections.h"
#include "app/models/models_state.h"
#include "text/packed_texts.h"

namespace quarnel::keys {

namespace {

// The model part of a "model@account" reference.
std::string_view levels_model_part(std::string_view reference) { return reference.substr(0, reference.rfind('@')); }

// The provider is the part before the first '/'; an account without one is compared whole.
bool levels_claude_account(std::string_view account)
{
    const std::string_view provider = account.substr(0, account.find('/'));
    return provider == "claude-code" || provider == "anthropic";
}

// Stands in the checker's outcome where a level's number would be when no level is set.
constexpr uint8_t LEVEL_UNSET = 6;

constexpr std::string_view NO_FAST_MODES = "this model has no fast modes";
constexpr std::string_view ASKING_FAST_MODES = "asking the catalog for this model's fast modes\u2026";

// Ordered by role number, advisor, checker, suggester, judge, and read at which - 1; a new order
// here must go with role_effort_slot and ROLE_OF_WHICH.
constexpr auto ROLE_FIRST_NOTICES = text::pack_texts([] {
    return std::array<std::string_view, 4>{
        "the level here is the advisor's: give this model the role first \u2014 Enter",
        "the level here is the checker's: give this model the role first \u2014 Enter",
        "the level here is the suggester's: give this model the role first \u2014 Enter",
        "the level here is the judge's: give this model the role first \u2014 Enter",
    };
});

// The model and the account a reference names (the account in force when it names none).
struct ModelOn {
    // Held as copies rather than views, so an edit of the state during a step cannot pull the
    // texts away.
    std::string model;
    std::string account;
};
ModelOn model_on(const app::AppState& state, std::string_view reference)
{
    const app::ModelRefTexts split = app::model_ref_split(reference);
    return {std::string(split.model), std::string(split.account.empty() ? std::string_view(state.current_account) : split.account)};
}

// Both parts must agree: the same model on another account is not the one in use, and its levels
// are then edited in the settings instead of the session.
bool model_in_use(const app::AppState& state, const ModelOn& on)
{
    return on.model == app::model_ref_split(state.current_model).model && on.account == state.current_account;
}

// Closes an edit of state.settings made for a model not in use or for a role. Call it after the
// new value is written, so that the request settings are refreshed from it.
void levels_edit_done(app::AppState& state)
{
    app::settings_edit_made(state);
    app::app_refresh_request_settings(state);
}

// The extra effort flags the window's catalog row of the model carries.
ai::EffortSet row_efforts(const app::AppState& state, const ModelOn& on)
{
    return app::accounts_window_effort_set(*state.models, on.account, on.model);
}

// Entries are keyed by the model alone, without an account, so one level serves the model on each
// of its accounts.
std::optional<ai::EffortLevel> settings_effort_of(const state::Settings& settings, std::string_view model)
{
    for (const auto& entry : settings.model_efforts)
        if (entry.key == model)
            return entry.value;
    return std::nullopt;
}

// The level in force for a model: the session's for the model in use, else its entry in the
// settings or in the file's copy, else the `effort` key; none when unset.
std::optional<ai::EffortLevel> model_effort_current(const app::AppState& state, const ModelOn& on)
{
    if (model_in_use(state, on))
        return state.effort_level;
    if (auto level = settings_effort_of(state.settings, on.model))
        return level;
    if (auto level = settings_effort_of(state.models->follow.settings_saved, on.model))
        return level;
    return state.settings.effort;
}

// Returns the place itself, so the caller can write the level there. Other numbers than 1 to 4
// give null; step_role_effort does not check for it and relies on accounts_step_effort to let no
// other number through.
std::optional<ai::EffortLevel>* role_effort_slot(state::Settings& settings, uint8_t which)
{
    switch (which) {
    case 1:
        return &settings.advisor_effort;
    case 2:
        return &settings.checker_effort;
    case 3:
        return &settings.suggestions_effort;
    case 4:
        return &settings.judge_effort;
    default:
        return nullptr;
    }
}

// Place 0 is a filler: which 0 means the model's own level and takes another path, so the roles
// can be read by their number directly.
constexpr std::array<uint16_t, 5> ROLE_OF_WHICH = {0, app::ROLE_ADVISOR, app::ROLE_CHECKER, app::ROLE_SUGGESTIONS,
                                                   app::ROLE_JUDGE};

// Unset and the ladder as one ring: unset, first, ..., last, unset.
std::optional<ai::EffortLevel> role_level_step(std::optional<ai::EffortLevel> current, const ai::EffortList& ladder, bool up)
{
    // The ladder must not be empty, as its front and back are read; step_role_effort turns away
    // ladders of fewer than two levels first. With Low and High, stepping up runs unset, Low,
    // High, unset, and stepping down runs the other way.
    const std::span<const ai::EffortLevel> levels = ladder.levels();
    if (!current)
        return up ? levels.front() : levels.back();
    // A level that the ladder lacks, left perhaps from another ladder, is treated like unset: up
    // enters at the first level, down at the last.
    const auto at = std::find(levels.begin(), levels.end(), *current);
    if (at == levels.end())
        return up ? levels.front() : levels.back();
    if (up)
        return at + 1 == levels.end() ? std::nullopt : std::optional(*(at + 1));
    return at == levels.begin() ? std::nullopt : std::optional(*(at - 1));
}

// Steps the model's own level, which has no unset stop, unlike a role's. For the model in use the
// change goes through the same function as the effort command's words; for another model it
// becomes an entry in the settings.
app::KeyOutcome step_own_effort(app::AppState& state, const std::string& reference, const ModelOn& on, bool up)
{
    ai::EffortList ladder = model_effort_ladder(state, reference, row_efforts(state, on));
    const bool fast = state::model_fast_suffix_split(app::account_provider(on.account), on.model).fast;
    const bool beyond_off = std::any_of(ladder.levels().begin(), ladder.levels().end(),
                                        [](ai::EffortLevel l) { return l != ai::EffortLevel::Off; });
    // A fast variant whose ladder offers more than Off also gets Xhigh and Max. One that knows
    // nothing but Off keeps its ladder and is turned away by the size check below.
    if (fast && beyond_off) {
        const ai::EffortSet mask = ai::effort_list_mask(ladder) | (1u << uint8_t(ai::EffortLevel::Xhigh)) |
                                   (1u << uint8_t(ai::EffortLevel::Max));
        // If the widened set yields no list, the ladder found before stays in use.
        ladder = ai::effort_set_to_list(ai::EffortSet(mask | ai::EFFORT_SET_KNOWN)).value_or(ladder);
    }
    // With fewer than two levels there is nothing to step to, so neither the state nor the screen
    // changes.
    if (ladder.size() < 2)
        return outcome(OUTCOME_NOTHING);
    std::optional<ai::EffortLevel> current = model_effort_current(state, on);
    // Nothing chosen for it: the step starts from the level the window shows it inheriting.
    if (!current)
        for (const app::AccountsModelRow& record : state.models->accounts_models)
            if (record.reference == reference && record.shown_effort)
                current = record.shown_effort;
    // Neither a choice nor a shown level is known, so there is no place to step from.
    if (!current)
        return outcome(OUTCOME_NOTHING);
    const ai::EffortLevel next = up ? ai::effort_list_next(*current, ladder) : effort_ladder_previous(*current, ladder);
    if (model_in_use(state, on))
        return slash_effort_words(state, ai::effort_word(next));
    state::settings_set_model_effort(state.settings, on.model, ai::effort_word(next));
    levels_edit_done(state);
    return outcome(OUTCOME_REDRAW);
}

// Steps the level kept for a role, not for the model: the slot belongs to the role, and the model
// lends its ladder.
app::KeyOutcome step_role_effort(app::AppState& state, const std::string& reference, const ModelOn& on, uint8_t which,
                                 bool up)
{
    // The model must already hold the role. Otherwise the step would change the level of whichever
    // model does hold it, so the person is told to give the role first and nothing is written.
    if ((app::settings_model_roles(state.settings, reference) & ROLE_OF_WHICH[which]) == 0) {
        app::app_push_notice_translated(state, ROLE_FIRST_NOTICES[which - 1]);
        return outcome(OUTCOME_REDRAW);
    }
    const ai::EffortList ladder = model_effort_ladder(state, reference, row_efforts(state, on));
    if (ladder.size() < 2)
        return outcome(OUTCOME_NOTHING);
    std::optional<ai::EffortLevel>& slot = *role_effort_slot(state.settings, which);
    std::optional<ai::EffortLevel> current = slot;
    // For the suggester, unset counts as Off. On a ladder of Off, Low, High a step up from unset
    // therefore gives Low, where another role would get Off.
    if (which == 3 && !current)
        current = ai::EffortLevel::Off;
    slot = role_level_step(current, ladder, up);
    app::settings_mirror_update(state);
    levels_edit_done(state);
    // The checker's change is also reported in the outcome, with its model and the level's number;
    // for the other roles a redraw is enough.
    if (which != 2)
        return outcome(OUTCOME_REDRAW);
    app::KeyOutcome out = outcome(OUTCOME_CHECKER_SET);
    out.texts = {state.settings.checker.value_or(std::string())};
    out.numbers = {int64_t(slot ? uint8_t(*slot) : LEVEL_UNSET)};
    return out;
}

// A model without an entry gives 0, the same number that stands for no limit in the steps. Larger
// entries are cut to 32 bits, the width in which the session keeps its own limit.
uint64_t output_limit_of(const state::Settings& settings, std::string_view model)
{
    for (const auto& entry : settings.model_output_limits)
        if (entry.key == model)
            return std::min<uint64_t>(entry.value, std::numeric_limits<uint32_t>::max());
    return 0;
}

} // namespace

// Joins three sources: the ladder resolved for account and model, levels configured in the
// settings, and the caller's extra flags. The extra flags can add levels but take none away.
ai::EffortList model_effort_ladder(const app::AppState& state, std::string_view reference, ai::EffortSet extra)
{
    const ModelOn on = model_on(state, reference);
    ai::EffortSet configured = 0;
    // Several entries for one model are joined. When none sets a level, the resolver is handed no
    // set at all instead of an empty one marked as known.
    for (const auto& entry : state.settings.model_levels)
        if (entry.key == on.model)
            configured |= entry.value;
    const agent::EffortLadder ladder = agent::resolve_model_effort_ladder(
        on.account, on.model, configured ? std::optional<ai::EffortSet>(configured | ai::EFFORT_SET_KNOWN) : std::nullopt);
    ai::EffortSet set = ladder.set;
    // Just the six low bits are taken as levels; if extra carries none of them, the resolved set
    // stays as it is.
    if (extra & 0x3F)
        set = ai::EffortSet(set | (extra & 0x3F) | ai::EFFORT_SET_KNOWN);
    return app::effort_levels_for(on.model, set);
}

// Builds 0, then the doublings from 8192 to 1048576, with the model's own maximum worked in. The
// list stays in ascending order, which the binary searches in accounts_step_output_limit depend
// on.
std::vector<uint64_t> output_limit_steps(uint64_t model_max)
{
    std::vector<uint64_t> steps{0};
    for (uint64_t step = 8192; step <= 1048576; step *= 2)
        steps.push_back(step);
    // A maximum of 0 adds no step, and one that is already a step, such as 32768, needs no second
    // place.
    if (model_max == 0 || std::find(steps.begin(), steps.end(), model_max) != steps.end())
        return steps;
    // The maximum takes the place of the next larger step: 64000 replaces 65536, and 32768 and
    // 131072 stay beside it. One above the last step, such as 2000000, is added at the end. The 0
    // is not replaced, since the maximum is above it here.
    const auto above = std::upper_bound(steps.begin(), steps.end(), model_max);
    if (above == steps.end())
        steps.push_back(model_max);
    else
        *above = model_max;
    return steps;
}

// Asks the catalog about each fast tier separately, as a model may take one without the other.
SpeedTiers service_tiers_supported(const std::vector<accounts::CatalogAccount>& catalog, std::string_view account,
                                   std::string_view model)
{
    const auto takes = [&](std::string_view tier) {
        return accounts::model_speed_tier_for_account(catalog, account, model, tier);
    };
    return {takes("priority"), takes("ultrafast")};
}

// The empty text is the standard speed and is part of the ring whatever the tiers. With priority
// alone, up goes from standard to priority and back again. The result views a literal, so it
// outlives the ring built here.
std::string_view speed_tier_step(std::string_view current, SpeedTiers tiers, bool up)
{
    std::vector<std::string_view> ring{""};
    if (tiers.priority)
        ring.push_back("priority");
    if (tiers.ultrafast)
        ring.push_back("ultrafast");
    const auto at = std::find(ring.begin(), ring.end(), current);
    // A tier that the model does not take is outside the ring: up leads to standard, down to the
    // last tier it does take.
    if (at == ring.end())
        return up ? ring.front() : ring.back();
    if (up)
        return at + 1 == ring.end() ? ring.front() : *(at + 1);
    return at == ring.begin() ? ring.back() : *(at - 1);
}

// which is 0 for the model's own level and 1 to 4 for the roles; the check against 4 keeps the
// role tables from being read past their ends. A direction of 1 steps up, any other number down.
app::KeyOutcome accounts_step_effort(app::AppState& state, uint8_t which, uint8_t direction)
{
    const std::optional<std::string> reference = accounts_view_selected_model(state);
    if (!reference || which > 4)
        return outcome(OUTCOME_NOTHING);
    const ModelOn on = model_on(state, *reference);
    if (which == 0)
        return step_own_effort(state, *reference, on, direction == 1);
    return step_role_effort(state, *reference, on, which, direction == 1);
}

app::KeyOutcome accounts_step_output_limit(app::AppState& state, uint8_t direction)
{
    const std::optional<std::string> reference = accounts_view_selected_model(state);
    if (!reference)
        return outcome(OUTCOME_NOTHING);
    const ModelOn on = model_on(state, *reference);
    const bool in_use = model_in_use(state, on);
    uint64_t current = output_limit_of(state.settings, on.model);
    // The session's own limit goes before the settings, but just for the model it was set on;
    // after a change of model it no longer counts here.
    if (in_use && state.models->output_limit_override && state.models->output_limit_override->first == on.model)
        current = state.models->output_limit_override->second;
    const uint64_t model_max =
        in_use ? app::app_max_output_tokens(state)
               : agent::model_max_output_tokens(on.account, on.model,
                                                agent::catalog_model_column_b(state.models->catalog_accounts,
                                                                              on.account, on.model));
    const std::vector<uint64_t> steps = output_limit_steps(model_max);
    const bool up = direction == 1;
    uint64_t next = 0;
    // On a listed value the steps form a ring: up from the last gives 0, and down from 0 gives the
    // last.
    const auto at = std::find(steps.begin(), steps.end(), current);
    if (at != steps.end()) {
        if (up)
            next = at + 1 == steps.end() ? steps.front() : *(at + 1);
        else
            next = at == steps.begin() ? steps.back() : *(at - 1);
    } else if (up) {
        // A limit between two steps moves to the nearest one above: 20000 becomes 32768 where both
        // neighbours are plain doublings. Above the last step it wraps to 0.
        const auto above = std::upper_bound(steps.begin(), steps.end(), current);
        next = above == steps.end() ? 0 : *above;
    } else {
        // Downward the nearest smaller step is taken, so 20000 becomes 16384. lower_bound finds
        // the first step not below the value, and the one before it is the answer.
        const auto below = std::lower_bound(steps.begin(), steps.end(), current);
        next = below == steps.begin() ? 0 : *(below - 1);
    }
    const uint32_t limit = uint32_t(std::min<uint64_t>(next, std::numeric_limits<uint32_t>::max()));
    // The model in use gets a limit for the session, which reaches the settings later through
    // effort_save_as_model_own; another model's limit is written to the settings at once.
    if (in_use)
        return session_output_limit_set(state, limit);
    // A limit of 0 is passed on as no value instead of as a number.
    state::settings_set_model_output_limit(state.settings, on.model,
                                           limit == 0 ? std::nullopt : std::optional<uint64_t>(limit));
    levels_edit_done(state);
    return outcome(OUTCOME_REDRAW);
}

app::KeyOutcome accounts_step_speed_tier(app::AppState& state, uint8_t direction)
{
    const std::optional<std::string> reference = accounts_view_selected_model(state);
    if (!reference)
        return outcome(OUTCOME_NOTHING);
    const ModelOn on = model_on(state, *reference);
    const SpeedTiers tiers = service_tiers_supported(state.models->catalog_accounts, on.account, on.model);
    // With neither fast tier, standard would be the sole stop, so the step is refused before
    // anything is written.
    if (!tiers.priority && !tiers.ultrafast)
        return outcome(OUTCOME_NOTHING);
    // Copied, because the settings that the tier may come from are changed below.
    const std::string current(app::service_tier_for_account(state, on.model, on.account));
    const std::string next(speed_tier_step(current, tiers, direction == 1));
    if (model_in_use(state, on))
        return session_speed_tier_set(state, next);
    state::settings_set_model_service_tier(state.settings, on.model, next);
    levels_edit_done(state);
    return outcome(OUTCOME_REDRAW);
}

// Goes round from the first level to the last, and a level missing from the ladder also leads to
// the last. On Low, High the level before Low is High; an empty ladder gives the level back
// unchanged.
ai::EffortLevel effort_ladder_previous(ai::EffortLevel level, const ai::EffortList& ladder)
{
    if (ladder.empty())
        return level;
    const std::span<const ai::EffortLevel> levels = ladder.levels();
    const auto at = std::find(levels.begin(), levels.end(), level);
    if (at == levels.end() || at == levels.begin())
        return levels.back();
    return *(at - 1);
}

app::KeyOutcome session_output_limit_set(app::AppState& state, uint32_t limit)
{
    // The limit is stored with its model's name, so readers can tell whether it still belongs to
    // the model in use. It is kept apart from the settings, and a limit of 0 is stored too, where
    // it overrides an entry there.
    state.models->output_limit_override =
        std::pair<std::string, uint32_t>{std::string(levels_model_part(state.current_model)), limit};
    app::app_refresh_request_settings(state);
    app::KeyOutcome out = outcome(OUTCOME_SESSION_OUTPUT_LIMIT_SET);
    out.numbers = {int64_t(limit)};
    return out;
}

// Stores the tier for the session's current model and hands it on in the outcome; an empty tier is
// standard speed. With warn set, a fast tier on a Claude account also puts the price notice into
// the transcript.
app::KeyOutcome session_speed_tier_set(app::AppState& state, std::string_view tier, bool warn)
{
    state::settings_set_model_service_tier(state.settings, state.current_model, tier);
    // The tier goes into the copy of the saved settings as well, so the two agree on it.
    state::settings_set_model_service_tier(state.models->follow.settings_saved, state.current_model, tier);
    app::app_refresh_request_settings(state);
    if (warn && !tier.empty() && levels_claude_account(state.current_account))
        app::app_push_notice_translated(state, FAST_MODE_BILLED_NOTICE);
    app::KeyOutcome out = outcome(OUTCOME_SESSION_SPEED_TIER_SET);
    out.texts = {std::string(tier)};
    return out;
}

namespace {

// The account's model list is asked for when the catalogue's row of the model does not name both
// of its fast tiers, once for the account and model in a row; none for Claude accounts, whose
// list names no tiers.
std::optional<app::KeyOutcome> fast_mode_catalog_check(app::AppState& state, std::chrono::steady_clock::time_point now)
{
    const std::string& account = state.current_account;
    // Without an account there is no list to ask for, so the caller goes on with what the catalog
    // holds.
    if (account.empty() || levels_claude_account(account))
        return std::nullopt;
    const std::string_view model = levels_model_part(state.current_model);
    const std::optional<accounts::CatalogModelRow> row =
        accounts::catalog_model_entry(state.models->catalog_accounts, account, model);
    // Both low bits set mean that both fast tiers are already named, and asking could add nothing.
    if (row && (row->tiers & 3) == 3)
        return std::nullopt;
    std::string question = account + " " + std::string(model);
    // The question is remembered as account and model together. The same pair is not asked again
    // until another has been asked in between, so a model that truly lacks a tier does not hold up
    // each step with a new request.
    if (question == state.models->fast_mode_asked)
        return std::nullopt;
    state.models->fast_mode_asked = std::move(question);
    state.models->fast_mode_pending = true;
    app::flash_for(state, app::ui_text(ASKING_FAST_MODES), now);
    app::KeyOutcome out = outcome(OUTCOME_REFRESH_MODEL_CATALOG);
    out.texts = {account};
    return out;
}

} // namespace

// Moves the current model to its next speed, wrapping from the last to standard. The first call
// for a model may request the catalog instead and change no speed; a repeated call finds the
// question already asked and makes the step.
app::KeyOutcome speed_tier_round(app::AppState& state)
{
    const auto now = std::chrono::steady_clock::now();
    if (std::optional<app::KeyOutcome> ask = fast_mode_catalog_check(state, now))
        return *ask;
    const std::string_view model = levels_model_part(state.current_model);
    const SpeedTiers tiers = service_tiers_supported(state.models->catalog_accounts, state.current_account, model);
    const std::string current(app::service_tier_for_account(state, model, state.current_account));
    // A tier set on a model that takes none goes back to standard.
    if (!tiers.priority && !tiers.ultrafast && current.empty()) {
        app::flash_for(state, app::ui_text(NO_FAST_MODES), now);
        return outcome(OUTCOME_REDRAW);
    }
    // When the model takes no tier but one is still set, the ring holds just the empty text; the
    // set tier is not in it, so the step up gives standard.
    const std::string next(speed_tier_step(current, tiers, true));
    // Told in the footer while no window covers it; a Claude account's price warning otherwise
    // goes to the transcript.
    const bool footer = app::app_no_window_open(state);
    // The transcript warning is turned off when the footer is free, as the same notice is flashed
    // there below and would otherwise be told twice.
    app::KeyOutcome out = session_speed_tier_set(state, next, !footer);
    if (footer) {
        // The tier named priority is shown to the person as "fast".
        const std::string_view label = next.empty() ? "standard" : next == "ultrafast" ? "ultrafast" : "fast";
        app::flash_for(state,
                       !next.empty() && levels_claude_account(state.current_account)
                           ? std::string(app::ui_text(FAST_MODE_BILLED_NOTICE))
                           : app::notice_text("speed: {}", {label}),
                       now);
    }
    return out;
}

// Turns what the session changed for the current model, its effort and its output limit, into the
// model's own settings. The outcome is the same whether or not there was anything to carry over.
app::KeyOutcome effort_save_as_model_own(app::AppState& state)
{
    const std::string_view model = levels_model_part(state.current_model);
    if (!model.empty()) {
        std::vector<app::ModelEffort>& changed = state.models->model_efforts;
        const auto before = changed.size();
        // An entry removed here shows that the session changed this model's effort. Without one,
        // the level in force is not written down as the model's own; entries for other models
        // stay.
        std::erase_if(changed, [&](const app::ModelEffort& entry) { return entry.base == model; });
        if (changed.size() != before) {
            state::settings_set_model_effort(state.settings, model, ai::effort_word(state.effort_level));
            app::app_refresh_request_settings(state);
        }
    }
    // Moving from an optional leaves it holding a value, so the reset is needed to clear the
    // session's limit.
    if (std::optional<std::pair<std::string, uint32_t>> limit = std::move(state.models->output_limit_override)) {
        state.models->output_limit_override.reset();
        // The limit is written just when it was set on the current model, so one model's limit
        // does not end up as another's.
        if (limit->first == model) {
            state::settings_set_model_output_limit(state.settings, state.current_model, limit->second);
            app::app_refresh_request_settings(state);
        }
    }
    return outcome(OUTCOME_SAVE_WITH_LEVELS);
}

} // namespace quarnel::keys
