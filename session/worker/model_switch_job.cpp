// session/worker/model_switch_job.cpp: the switch of the session's model on the worker.
#include "session/worker/model_switch_job.h"

#include "accounts/catalog/lookups.h"
#include "accounts/catalog/models_toml.h"
#include "accounts/usage/pools.h"
#include "agent/agent_account.h"
#include "agent/effort_ladder.h"
#include "agent/journal/recorder.h"
#include "agent/settings/model_lookup.h"
#include "agent/swarm/task_progress.h"
#include "ai/effort.h"
#include "ai/model_gates.h"
#include "session/app_event_parts.h"
#include "session/app_event_sender.h"
#include "session/worker/agent_operations.h"
#include "session/worker/journal_record_jobs.h"
#include "state/lang/lang.h"
#include "state/models/account_address.h"
#include "state/models/model_ref.h"
#include "state/settings/effort_choice.h"
#include "state/settings/effort_for_model.h"
#include "turn/run/switch_state.h"

#include <functional>
#include <vector>

namespace quarnel::session {

namespace {

ModelSwitchOutcome refused(std::string why)
{
    return {std::nullopt, state::translate_filled(TEXT_MODEL_NOT_SWITCHED, {why})};
}

// The settings' level for the model: its entry by full name first, then by its base name (an
// effort suffix dropped).
std::optional<ai::EffortLevel> configured_level(const EffortWordsJob& job, std::string_view model)
{
    const std::string_view base = ai::model_split_effort_suffix(model).base;
    for (const auto& [name, level] : job.model_efforts)
        if (name == model)
            return level;
    for (const auto& [name, level] : job.model_efforts)
        if (name == base)
            return level;
    return std::nullopt;
}

// Opens a connection for the account and model in place of the session's; the reason when it
// could not, and then nothing changed.
using SwitchReconnect = std::function<std::optional<std::string>(const std::string& account, const std::string& model)>;

// What a switch moved the session to: the label it now runs on, and the reference as it was asked
// for on that account (an antigravity model with the level its name carried), for the effort.
struct SwitchedModel {
    std::string label;
    std::string asked;
    bool carried_effort = false; // an antigravity name carried a level that was split off
};

// The levels of an antigravity model's NAME-LEVEL rows in the account's catalog section; none
// when the section lists no such row.
std::optional<ai::EffortSet> catalog_variant_levels(const std::vector<accounts::CatalogAccount>& catalog,
                                                    std::string_view account, std::string_view model)
{
    ai::EffortSet set = 0;
    for (const std::string& listed : accounts::catalog_account_models(catalog, account)) {
        const ai::ModelEffortSplit split = ai::model_split_effort_suffix(listed);
        if (split.level && split.base == model)
            set = ai::EffortSet(set | (1u << unsigned(*split.level)));
    }
    if (set == 0)
        return std::nullopt;
    return ai::EffortSet(set | ai::EFFORT_SET_KNOWN);
}

// The switch both front ends share: where the session now runs, or why nothing changed
// (untranslated). `reconnect_same` opens a new connection also for the session's own account;
// `connection` gives the one the session holds after the reconnect (none without one).
std::expected<SwitchedModel, std::string> switch_core(agent::AgentState& agent, const EffortWordsJob& job,
                                                      bool reconnect_same, const SwitchReconnect& reconnect,
                                                      const std::function<agent::ProviderConnection*()>& connection)
{
    Result<state::ModelRef> ref = state::model_ref_parse(job.model);
    if (!ref)
        return std::unexpected(ref.error().message());
    const std::string account = ref->account ? state::account_address_text(*ref->account) : agent.account_text;
    const std::string asked = ref->model.value_or(agent.model);
    // An antigravity name carries its effort as a suffix: the model is the name without it.
    const bool antigravity = accounts::account_provider_part(account) == "antigravity";
    const std::string model = antigravity ? std::string(ai::model_split_effort_suffix(asked).base) : asked;
    if (model.empty())
        return std::unexpected(std::string("the reference names no model and the session has none"));
    const bool other_account = account != agent.account_text;
    if (other_account || reconnect_same) {
        if (account.empty())
            return std::unexpected(std::string("the session's account is unknown: name it \u2014 \"") + model +
                                   "@provider[/alias]\"");
        if (std::optional<std::string> failed = reconnect(account, model))
            return std::unexpected(std::move(*failed));
    }
    if (model != agent.model || other_account || reconnect_same) {
        worker_model_set(agent, model);
        // The ladder the record kept was the old model's; the UI sends the new one's once it
        // knows it, and until then the catalog's stands.
        agent.model_record.effort_set = 0;
    }
    if (const std::optional<ai::EffortLevel> level = configured_level(job, model)) {
        const std::optional<ai::EffortList> ladder = ai::effort_set_to_list(
            session_effort_levels(agent, connection()));
        if (!ladder || ladder->contains(*level))
            agent_set_effort_level(agent, uint8_t(*level), true);
    }
    if (agent.on_model_change)
        agent.on_model_change(agent.model, agent.account_text);
    if (agent.swarm_hub)
        agent::swarm_hub_emit(*agent.swarm_hub, agent.model, agent.account_text);
    return SwitchedModel{turn::model_at_account(agent.model, agent.account_text),
                         turn::model_at_account(asked, agent.account_text), antigravity && model != asked};
}

} // namespace

void worker_model_set(agent::AgentState& agent, std::string_view model)
{
    agent::agent_set_model(agent, model);
    agent.model_record.name = std::string(model);
    agent.observations.bound.reset();
}

ModelSwitchOutcome model_switch_apply(agent::AgentState& agent, turn::TurnConnection& connection,
                                      turn::SwitchConnector* connector, const EffortWordsJob& job)
{
    // Another account: the connector opens its connection, which replaces the old one only when
    // it opened.
    const SwitchReconnect reconnect = [&](const std::string& account,
                                          const std::string& model) -> std::optional<std::string> {
        if (!connector)
            return Error::not_available("moving to another account's model").message();
        const turn::SwitchTarget target{account, model, std::nullopt};
        Result<turn::TargetLabels> labels =
            connection.connection ? turn::limits_target_connect(agent, *connection.connection, *connector, target)
                                  : turn::switch_target_connect(agent, connection.connection, *connector, target);
        if (!labels)
            return labels.error().message();
        connection.error.clear();
        return std::nullopt;
    };
    // A connection that refuses every send (its identity changed, or a model it could not take
    // was tried on it) comes back only as a new one, also on the session's own account.
    const bool dead = connection.connection && agent::connection_invalidated(*connection.connection);
    std::expected<SwitchedModel, std::string> switched = switch_core(agent, job, dead, reconnect, [&connection] {
        return connection.connection ? &*connection.connection : nullptr;
    });
    if (!switched)
        return refused(std::move(switched.error()));
    return {std::move(switched->label), {}};
}

std::expected<std::string, std::string> session_switch_model(agent::AgentState& agent,
                                                             agent::ProviderConnection& connection,
                                                             turn::SwitchConnector& connector,
                                                             const EffortWordsJob& job, bool reconnect_same,
                                                             const state::Settings& settings)
{
    const SwitchReconnect reconnect = [&](const std::string& account,
                                          const std::string& model) -> std::optional<std::string> {
        const turn::SwitchTarget target{account, model, std::nullopt};
        if (Result<turn::TargetLabels> labels = turn::limits_target_connect(agent, connection, connector, target); !labels)
            return labels.error().message();
        return std::nullopt;
    };
    std::expected<SwitchedModel, std::string> switched =
        switch_core(agent, job, reconnect_same || agent::connection_invalidated(connection), reconnect,
                    [&connection] { return &connection; });
    if (!switched)
        return std::unexpected(std::move(switched.error()));
    // The new model's levels: its [levels] entry, else, for an antigravity name that carried a
    // level, the levels of the catalog's rows of that model; the ladder is resolved over them.
    const std::vector<accounts::CatalogAccount> catalog = accounts::models_catalog_read_or_empty(agent.catalog_dir);
    std::optional<ai::EffortSet> levels;
    if (const agent::SettingsModelValue<ai::EffortSet> configured = agent::settings_lookup_model_value(
            settings.model_levels, catalog, agent.account_text, switched->asked);
        configured.found)
        levels = configured.value;
    else if (switched->carried_effort)
        levels = catalog_variant_levels(catalog, agent.account_text, agent.model);
    const agent::EffortLadder ladder = agent::resolve_model_effort_ladder(agent.account_text, agent.model, levels);
    agent.request.effort_set = ladder.set;
    // The level the old model ran at says nothing of the new one's; a level the asked name
    // carried counts as the model's own.
    const ai::EffortLevel level = state::effort_choose(
        settings, switched->asked, ai::model_special_case(agent.account_text, agent.model), ladder.set);
    agent_set_effort_level(agent, uint8_t(level), state::settings_effort_for_model(settings, agent.model).has_value());
    agent.request.effort = level;
    agent::agent_use_model_spec(agent, settings, switched->asked);
    return std::move(switched->label);
}

bool model_switch_job(agent::AgentState& agent, turn::TurnConnection& connection, turn::SwitchConnector* connector,
                      agent::LiveSession* journal, std::optional<ModelLabelsJob>& stored, const EffortWordsJob& job,
                      std::optional<std::string> composite, const AppEventSender& app)
{
    ModelSwitchOutcome outcome = model_switch_apply(agent, connection, connector, job);
    if (!outcome.label)
        return app_event_post(app, AppEventWorkDone{std::move(outcome.error)});
    // A continued session comes back on the model it last ran on, and on the composite.
    if (journal) {
        agent::session_set_composite(*journal, std::move(composite));
        ModelLabelsJob labels;
        labels.model = *outcome.label;
        labels.account = journal->live_composite;
        labels.effort = agent.effort_text;
        model_labels_job(*journal, stored, std::move(labels));
    }
    if (app_event_post(app, AppEventSettingsChanged{SettingsModelSwitch{*outcome.label}}))
        return true;
    return app_event_post(app, AppEventWorkDone{state::translate_filled(TEXT_MODEL_SWITCHED, {*outcome.label})});
}

void model_record_effort_follow(const agent::AgentState& agent, agent::LiveSession* journal,
                                std::optional<ModelLabelsJob>& stored)
{
    if (!journal || !stored || stored->effort == agent.effort_text)
        return;
    const Result<state::ModelRef> ref = state::model_ref_parse(stored->model);
    if (!ref || !ref->model || *ref->model != agent.model)
        return;
    ModelLabelsJob labels = *stored;
    labels.effort = agent.effort_text;
    model_labels_job(*journal, stored, std::move(labels));
}

} // namespace quarnel::session
