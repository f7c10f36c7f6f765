// session/worker/journal_record_jobs.cpp: the journal's bookkeeping jobs and the todo record step.
#include "session/worker/journal_record_jobs.h"

#include "agent/agent_session.h"
#include "agent/journal/journal_writer.h"
#include "agent/journal/recorder.h"
#include "agent/planning/todo_list.h"
#include "agent/run/run_state.h"
#include "ai/effort.h"

namespace quarnel::session {

namespace {

// The records that make up the conversation's own chain: written only by the turn's recorder.
bool record_shapes_conversation(agent::SessionRecordKind kind)
{
    using K = agent::SessionRecordKind;
    return kind == K::Meta || kind == K::Message || kind == K::Summary || kind == K::Compact || kind == K::Head;
}

std::optional<std::vector<agent::TodoStep>> agent_todo_steps(agent::AgentState& agent)
{
    agent::LoopRunState& run = agent::agent_turn_scratch(agent).run;
    if (!run.services || !run.services->todo)
        return std::nullopt;
    return agent::todo_list_snapshot(*run.services->todo);
}

} // namespace

void history_entry_job(agent::LiveSession& journal, const HistoryEntryJob& entry)
{
    // The conversation's own kinds are dropped silently, so the sender gets no sign that its entry
    // was skipped.
    if (record_shapes_conversation(entry.record.kind))
        return;
    (void)agent::session_append_history_entry(journal, entry.record);
}

void noted_firing_job(agent::LiveSession& journal, const NotedFiringJob& firing)
{
    (void)agent::session_record_would(
        journal, agent::WouldFiring{firing.source, firing.reason, firing.prompt_head, agent::journal_now_ms()});
}

void model_labels_job(agent::LiveSession& journal, std::optional<ModelLabelsJob>& stored, ModelLabelsJob labels)
{
    agent::ModelRecord record;
    record.model = labels.model;
    // A word that names no level does not stop the record: it is written with the effort Off.
    record.effort = ai::effort_parse_word(labels.effort).value_or(ai::EffortLevel::Off);
    record.composite = journal.live_composite;
    (void)agent::session_record_model(journal, record);
    // The move comes last because the record is filled from the labels. They are stored whatever
    // the write returned, and keep the effort word as it was given, not the parsed level.
    stored = std::move(labels);
}

void offer_job(agent::LiveSession& journal, const TextListJob& prompts)
{
    (void)agent::session_record_offer(journal, prompts.texts);
}

void pick_job(agent::LiveSession& journal, uint16_t form_and_n, uint8_t edited)
{
    // For example 0x0201 splits into form 1 and position value 2.
    const uint8_t form = uint8_t(form_and_n & 0xFF);
    // The range is checked on the raw byte before it is cast, so the enum never holds a value past
    // Dismissed.
    if (form > uint8_t(agent::PickForm::Dismissed))
        return;
    (void)agent::session_record_pick(journal,
                                     agent::OfferPick{agent::PickForm(form), uint8_t(form_and_n >> 8), edited != 0});
}

void todo_record_step(agent::AgentState& agent, agent::LiveSession* journal,
                      const std::optional<agent::UltraState>& pending)
{
    if (!journal || !agent::session_require_history_loaded(*journal))
        return;
    const std::optional<std::vector<agent::TodoStep>> steps = agent_todo_steps(agent);
    (void)agent::session_record_turn_end(*journal, {}, steps ? &*steps : nullptr);
    // No status is the empty state: a journal that kept one keeps none from now on; one that
    // never kept any is left as it is.
    const agent::UltraState none;
    // The comparison matters only when nothing is pending. A status that is pending is handed on
    // even if it equals the recorded one.
    if (!pending && journal->recorded_ultra.value_or(none) == none)
        return;
    (void)agent::session_record_ultra(*journal, pending.value_or(none));
}

void turn_status_job(agent::AgentState& agent, agent::LiveSession* journal,
                     std::optional<agent::UltraState>& pending, TurnStatusJob status)
{
    if (auto* goal = std::get_if<agent::GoalView>(&status.status)) {
        if (goal->status.kind == agent::GoalStatus::Kind::Met) {
            if (journal && agent::session_require_history_loaded(*journal))
                (void)agent::session_record_goal_change(*journal, *goal);
            pending.reset();
        }
    } else {
        pending = std::get<agent::UltraState>(std::move(status.status));
    }
    todo_record_step(agent, journal, pending);
}

void status_clear_job(agent::AgentState& agent, agent::LiveSession* journal,
                      std::optional<agent::UltraState>& pending)
{
    // Clearing comes first, since the step reads `pending` to decide what the journal should hold.
    pending.reset();
    todo_record_step(agent, journal, pending);
}

} // namespace quarnel::session
