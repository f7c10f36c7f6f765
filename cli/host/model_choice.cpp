// cli/host/model_choice.cpp: model choice application and effort choice.
#include "cli/host/model_choice.h"

#include "state/models/model_parts.h"
#include "state/models/model_ref.h"
#include "state/models/account_address.h"
#include "accounts/catalog/catalog.h"
#include "state/settings/effort_for_model.h"
#include "state/settings/load.h"
#include "agent/agent_account.h"
#include "agent/effort_ladder.h"
#include "agent/swarm/task_progress.h"
#include "agent/update/model_levels.h"
#include "ai/model_gates.h"

namespace quarnel::cli {
namespace {

using ai::EffortLevel;

// Applies a chosen model and account to an agent and settles the effort level its requests carry.
// agent_apply_choice reads the settings and the catalog, then hands them to
// agent_apply_choice_with, which changes the agent in place. Account and model are set first, then
// the allowed levels are worked out, and effort_choose picks one of them from the settings, the
// reference or a default. The result repeats what was applied, for the caller's use.
std::string_view after_last_slash(std::string_view name) {
    size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// "agy-cli/work" gives "agy-cli". Without a slash find returns npos, and substr then yields the
// whole name.
std::string_view provider_part(std::string_view account) { return account.substr(0, account.find('/')); }

// The key must equal the model name exactly, and the first matching entry wins.
std::optional<EffortLevel> configured_effort(const state::Settings& settings, std::string_view model) {
    for (const auto& entry : settings.model_efforts)
        if (entry.key == model)
            return entry.value;
    return std::nullopt;
}

} // namespace

EffortLevel effort_choose(const state::Settings& settings, std::string_view reference, EffortLevel default_level,
                          ai::EffortSet set) {
    // A zero set means the caller knows no levels, so the settings are asked. If they know none
    // either, the set stays zero.
    if (set == 0)
        set = agent::model_levels_lookup(settings.model_levels, reference).value_or(0);
    const state::ModelRefSplit split = state::model_ref_split(reference);

    ai::EffortList list;
    // These models get Low, High and Max whatever the set says.
    if (after_last_slash(split.model).starts_with("ultramarine-1")) {
        list.push(EffortLevel::Low);
        list.push(EffortLevel::High);
        list.push(EffortLevel::Max);
    } else if (auto levels = ai::effort_set_to_list(set)) {
        list = *levels;
    } else {
        // No list could be made from the set, so the four common levels are assumed.
        for (EffortLevel level : {EffortLevel::Off, EffortLevel::Low, EffortLevel::Medium, EffortLevel::High})
            list.push(level);
    }

    std::optional<EffortLevel> configured = configured_effort(settings, split.model);
    // A top level configured for this very model is returned even when the list lacks it. With
    // Off, Low, Medium and High on offer, a configured Max gives Max; for a "-fast" variant it
    // falls through and ends as High.
    if (configured && (*configured == EffortLevel::Xhigh || *configured == EffortLevel::Max)) {
        bool offers_more_than_off = false;
        for (EffortLevel level : list.levels())
            offers_more_than_off = offers_more_than_off || level != EffortLevel::Off;
        // A "-fast" variant does not take an explicit top level unchecked.
        if (offers_more_than_off && !state::model_fast_suffix_split("", split.model).fast)
            return *configured;
    }

    // The nearest source wins: the model's own setting, then the effort in the reference, then the
    // general setting, then the default.
    EffortLevel wanted = configured  ? *configured
                         : split.effort ? *split.effort
                         : settings.effort ? *settings.effort
                                           : default_level;
    if (list.contains(wanted))
        return wanted;
    // High moves up to Xhigh rather than down: a list of Low, Medium and Xhigh gives Xhigh, not
    // Medium.
    if (wanted == EffortLevel::High && list.contains(EffortLevel::Xhigh))
        return EffortLevel::Xhigh;
    if (list.empty())
        return EffortLevel::Off;
    // The last level below the wanted one is kept, which relies on the list being in ascending
    // order. From Low, High and Max, a wanted Medium gives Low; a wanted Off has nothing below it
    // and gives the first entry, Low.
    std::optional<EffortLevel> below;
    for (EffortLevel level : list.levels())
        if (level < wanted)
            below = level;
    return below ? *below : list[0];
}

AppliedChoice agent_apply_choice_with(agent::AgentState& agent, const ModelChoice& choice,
                                      const state::Settings& settings, const std::vector<accounts::CatalogAccount>& catalog) {
    std::string model = choice.model;
    bool carried_effort = false;
    // For this provider the level can be part of the model name. The agent gets the base name,
    // while choice.model keeps the suffix for the reference used below.
    if (provider_part(choice.account) == "antigravity") {
        ai::ModelEffortSplit split = ai::model_split_effort_suffix(choice.model);
        if (split.level) {
            model = std::string(split.base);
            carried_effort = true;
        }
    }

    agent::agent_set_account(agent, choice.account);
    agent::agent_set_model(agent, model);
    agent.choice = choice.choice;
    // The callback runs before the service tier and effort steps below, so it must not count on
    // their results.
    if (agent.on_model_change)
        agent.on_model_change(model, choice.account);
    if (agent.swarm_hub)
        agent::swarm_hub_emit(*agent.swarm_hub, model, choice.account);

    std::string reference = choice.model + "@" + choice.account;
    agent::agent_set_service_tier(agent, settings, reference);
    std::optional<ai::EffortSet> settings_set = agent::model_levels_lookup(settings.model_levels, reference);
    // Levels set in the settings take precedence. Otherwise they are gathered from the catalog,
    // where each level is a name of its own: names ending in the low and high suffixes of the same
    // base set those two bits.
    if (carried_effort && !settings_set) {
        ai::EffortSet from_catalog = 0;
        for (const std::string& name : accounts::catalog_account_models(catalog, choice.account)) {
            ai::ModelEffortSplit split = ai::model_split_effort_suffix(name);
            if (split.level && split.base == model)
                from_catalog |= static_cast<ai::EffortSet>(1u << static_cast<unsigned>(*split.level));
        }
        // The known mark is added only when a level was found; an empty result leaves the set
        // absent for the ladder to resolve.
        if (from_catalog != 0)
            settings_set = static_cast<ai::EffortSet>(from_catalog | ai::EFFORT_SET_KNOWN);
    }
    agent::EffortLadder ladder = agent::resolve_model_effort_ladder(choice.account, model, settings_set);
    agent.request.effort_set = ladder.set;

    EffortLevel level = effort_choose(settings, reference, ai::model_special_case(choice.account, model), ladder.set);
    // The word is what requests and settings carry; the level is read back from it.
    std::string word(ai::effort_word(level));
    level = ai::effort_parse_word(word).value_or(level);
    // Only the slot in use is written; the other keeps its level.
    agent.effort_slots[agent.second_effort_slot ? 1 : 0] = level;
    agent.request.effort = level;
    agent.effort_text = word;
    agent.effort_from_settings = state::settings_effort_for_model(settings, reference).has_value();

    agent::agent_use_model_spec(agent, settings, reference);
    // Stored again so that the choice stands after agent_use_model_spec has run.
    agent.choice = choice.choice;
    return AppliedChoice{model, choice.account, choice.tag, choice.stamp, choice.choice, level};
}

AppliedChoice agent_apply_choice(agent::AgentState& agent, const ModelChoice& choice,
                                 const std::optional<std::filesystem::path>& config_dir) {
    // Both files are read on every call, so changes to them take effect with the next choice.
    state::Settings settings = state::settings_load(config_dir);
    std::vector<accounts::CatalogAccount> catalog = accounts::models_catalog_read_or_empty(config_dir);
    return agent_apply_choice_with(agent, choice, settings, catalog);
}

} // namespace quarnel::cli
