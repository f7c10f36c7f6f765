// session/worker/agent_operations.cpp: the model key, effort and tier choices, the tools list,
// the folding threshold, a loaded session's fresh start and the effort look-up.
#include "session/worker/agent_operations.h"

#include "accounts/capability/resolver/resolve.h"
#include "agent/agent_session.h"
#include "agent/context/history_size.h"
#include "agent/dialect_turn.h"
#include "agent/effort_ladder.h"
#include "agent/run/harness_reads.h"
#include "agent/output_limit.h"
#include "agent/permissions/rules/rules_file.h"
#include "agent/provider_connection.h"
#include "session/run/target/model_resolver.h"
#include "session/worker/session_worker.h"
#include "tools/dispatch/tool_context.h"
#include "turn/tool_batch.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quarnel::session {

namespace {

void model_marks_drop(agent::AgentState& agent, uint8_t kind)
{
    const std::string key = agent_model_key(agent);
    std::erase_if(agent.model_marks, [&](const agent::ModelMark& mark) { return mark.key == key && mark.kind == kind; });
}

} // namespace

std::string agent_model_key(const agent::AgentState& agent)
{
    return agent.account_text.empty() ? agent.model : agent.model + "@" + agent.account_text;
}

void agent_set_model_effort(agent::AgentState& agent, uint32_t value)
{
    agent.model_record.output_limit = value;
    model_marks_drop(agent, agent::MODEL_MARK_EFFORT);
}

void agent_set_effort_level(agent::AgentState& agent, uint64_t level, bool per_model)
{
    const uint8_t index = level >= 6 ? uint8_t(ai::EffortLevel::Off) : uint8_t(level);
    agent::session_effort_set_level(agent, index);
    agent.effort_from_settings = per_model;
    if (per_model)
        std::erase_if(agent.model_marks, [&, key = agent_model_key(agent)](const agent::ModelMark& mark) {
            return mark.kind == 0 && (mark.key == key || mark.key == agent.model);
        });
}

void agent_set_notes_flag(agent::AgentState& agent, bool on)
{
    agent::AgentTurnScratch& scratch = agent::agent_turn_scratch(agent);
    scratch.run.milestone_notes = on;
    // The model's note tool is offered while the drovik notes surface takes cards.
    scratch.assembly.tools.sidebar_host_present = on;
}

void agent_set_verification(agent::AgentState& agent, uint64_t verify_edits, uint64_t adaptive_effort)
{
    agent::AgentTurnScratch& scratch = agent::agent_turn_scratch(agent);
    // An unset `verify_edits` keeps the check, as at the session's start.
    scratch.run.code_check_off = verify_edits == uint64_t(state::VerifyEdits::Off);
    scratch.stall_effort.raise_allowed = adaptive_effort != uint64_t(state::SettingToggle::Off);
}

void agent_take_turn_settings(agent::AgentState& agent, const turn::TurnSettingsIntake& intake)
{
    agent_set_verification(agent, intake.verify_edits, intake.adaptive_effort);
    agent::agent_turn_scratch(agent).assembly.fold_setting = intake.clear_tools;
    // The model's tools read their limits from the context of the session's batch runner.
    if (const std::shared_ptr<tools::ToolContext> tools = turn::agent_tool_context(agent)) {
        tools->output_budget = intake.tool_output_bytes;
        tools->command_ceiling_ms = intake.bash_timeout_s * 1000;
        tools->inject_token_limit = intake.inject_tokens;
    }
    if (!model_limits_hook_refold(agent.model_limits, intake.compact_at, intake.context_max))
        return;
    // Limits not read yet are read with the new point at the first request; read ones keep the
    // window they found and take only the new threshold.
    if (!agent.model_limits_done)
        return;
    const agent::ContextWindowResult window = agent.model_limits(agent.account_text, agent.model);
    agent.context_gate.threshold = window.threshold;
    agent.session_fold_threshold = window.threshold;
}

void worker_take_turn_settings(SessionWorkerState& worker, agent::AgentState& agent,
                               const turn::TurnSettingsIntake& intake)
{
    agent_take_turn_settings(agent, intake);
    if (worker.services)
        worker.services->compaction_session().keep_percent = intake.compact_keep;
    // The person's own `!` commands run under the same limits as the model's.
    worker.shell.output_budget = intake.tool_output_bytes;
    worker.shell.time_limit_secs = intake.bash_timeout_s;
    worker.shell.time_limit_nanos = 0;
    // A budget of 0 would cut every MCP answer to nothing: the servers keep their own then.
    if (worker.extension_host && intake.tool_output_bytes != 0)
        worker.extension_host->set_byte_limit(intake.tool_output_bytes);
    const std::lock_guard hold(worker.shared.lock);
    worker.shared.switching.chain = intake.fallback_chain;
    worker.settings.fallback_configured = !intake.fallback_chain.empty();
}

void agent_permission_rules_changed(agent::AgentState& agent)
{
    if (!agent.permit)
        return;
    agent.permit->reload_requested = true;
    // Jobs run between turns on the worker, the thread the checks run on.
    (void)agent::permit_rules_reload(*agent.permit);
}

void agent_set_speed_tier(agent::AgentState& agent, std::string_view tier)
{
    agent.requested_service_tier = std::string(tier);
    agent.catalog_values_resolved = false;
    agent.tier_chosen_by_person = true;
    model_marks_drop(agent, agent::MODEL_MARK_SPEED_TIER);
}

std::vector<std::pair<std::string, std::string>> agent_tool_pairs(agent::AgentState& agent)
{
    const agent::RequestAssemblyState& assembly = agent::agent_turn_scratch(agent).assembly;
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(assembly.tools.offered_tools.size() + assembly.extra_tools.size());
    for (const ai::OfferedToolRow& row : assembly.tools.offered_tools)
        pairs.emplace_back(row.name, row.description);
    for (const ai::OfferedToolRow& row : assembly.extra_tools)
        if (!assembly.extra_tool_offered || assembly.extra_tool_offered(row))
            pairs.emplace_back(row.name, row.description);
    return pairs;
}

void agent_apply_model_settings(agent::AgentState& agent, const ModelSettingsChange& change)
{
    // The resolver reads the Codex home at every call: the next turn folds where the gauge says,
    // whichever model the session is on by then.
    if (change.limits_again)
        agent.model_limits_done = false;
    // The person may have switched models since the change was made.
    if (change.model != agent.model)
        return;
    if (change.effort < 6) {
        const std::string_view word = ai::effort_word(ai::EffortLevel(change.effort));
        if (const std::optional<ai::EffortLevel> level = ai::effort_parse_word(word)) {
            agent.effort_slots[agent.second_effort_slot ? 1 : 0] = level;
            agent.request.effort = level;
            agent.effort_text = std::string(word);
        }
    }
    if (change.context_window)
        agent.model_state.context_window = *change.context_window;
    if (change.rename)
        agent::agent_set_model(agent, *change.rename);
}

void session_fresh_start(agent::AgentState& agent, const std::vector<ai::ChatMessage>& history)
{
    agent::LoopRunState& run = agent::agent_turn_scratch(agent).run;
    if (run.services && run.services->seen_urls)
        for (const ai::ChatMessage& message : history)
            if (const std::optional<std::string_view> words = agent::person_words_of(message))
                accounts::url_words_collect(*run.services->seen_urls, *words);
    if (!run.services || !run.services->todo)
        return;
    agent::TodoList& todo = *run.services->todo;
    const std::lock_guard hold(todo.lock);
    todo.steps.clear();
    todo.person_marks.clear();
    todo.person_edits.clear();
    todo.snapshot.clear();
    ++todo.epoch;
    todo.fresh_epoch = todo.epoch;
}

namespace {

// The effort words the capability store holds for the session's model on its connection, less
// those the connection was refused; none when the store has no record of the model or says
// nothing of its effort words.
std::optional<std::vector<std::string>> stored_effort_words(const agent::AgentState& agent,
                                                            agent::ProviderConnection* connection)
{
    std::optional<agent::ConnectionCapabilities> capabilities =
        connection ? agent::connection_model_capabilities(*connection, agent.model) : agent.observations.bound;
    if (!capabilities || !capabilities->set.record)
        return std::nullopt;
    accounts::ResolveContext context;
    context.scope = capabilities->scope;
    Result<accounts::ResolvedCapabilities> resolved =
        accounts::capabilities_resolve(context, capabilities->set.record, accounts::RequestedControls{});
    if (!resolved) {
        // A record whose every level was refused refuses the default; thinking off still resolves,
        // and tells that no level is left.
        accounts::RequestedControls off;
        off.thinking.kind = accounts::ThinkingRequest::Kind::Off;
        resolved = accounts::capabilities_resolve(context, capabilities->set.record, off);
    }
    if (!resolved)
        return std::nullopt;
    const auto& efforts = resolved->facts.efforts;
    if (efforts.state == ai::capability::ControlState::Controllable)
        return resolved->remaining_efforts.value_or(efforts.payload.names);
    if (efforts.state == ai::capability::ControlState::Fixed)
        return efforts.payload.names;
    return std::nullopt;
}

} // namespace

ai::EffortSet session_effort_levels(const agent::AgentState& agent, agent::ProviderConnection* connection)
{
    const ai::EffortSet ladder = (agent.model_record.effort_set & ai::EFFORT_SET_KNOWN) != 0
                                     ? agent.model_record.effort_set
                                     : agent::resolve_model_effort_ladder(agent.account_text, agent.model, std::nullopt).set;
    if ((ladder & ai::EFFORT_SET_KNOWN) == 0)
        return ladder;
    const std::optional<std::vector<std::string>> words = stored_effort_words(agent, connection);
    if (!words)
        return ladder;
    // Off is always kept; another level only when the store lists its word.
    ai::EffortSet keep = ai::EFFORT_SET_KNOWN | ai::EFFORT_SET_NONE_WORD | ai::EffortSet(1u << unsigned(ai::EffortLevel::Off));
    for (const ai::EffortLevel level : {ai::EffortLevel::Low, ai::EffortLevel::Medium, ai::EffortLevel::High,
                                        ai::EffortLevel::Xhigh, ai::EffortLevel::Max})
        if (std::ranges::find(*words, ai::effort_word(level)) != words->end())
            keep |= ai::EffortSet(1u << unsigned(level));
    return ladder & keep;
}

void agent_set_hook(agent::AgentState& agent, std::optional<agent::AgentHookRecord> record)
{
    agent.hook_record = record ? std::make_unique<agent::AgentHookRecord>(std::move(*record)) : nullptr;
}

} // namespace quarnel::session
