#include "session/run/checkout/journal_recorder.h"

#include "agent/turn_event.h"
#include "agent/journal/read_call_take.h"
#include "agent/journal/recorder.h"
#include "agent/journal/state_records.h"
#include "agent/progress.h"

namespace quarnel::session {

namespace {

// A usage that holds only a tool's cost and its partial flag.
ai::Usage cost_only_usage(std::optional<uint64_t> cost, bool partial)
{
    ai::Usage usage;
    usage.cost = cost;
    usage.cost_partial = partial;
    return usage;
}

void record_progress(agent::LiveSession& journal, const agent::ProgressEvent& event)
{
    if (const auto* done = event.as<agent::ProgressToolDone>()) {
        agent::session_mark_tool_results(journal);
        if (done->cost || done->cost_partial)
            agent::session_add_usage(journal, cost_only_usage(done->cost, done->cost_partial));
        return;
    }
    const auto* nested = event.as<agent::ProgressNested>();
    if (!nested || !nested->inner)
        return;
    // A subagent's history fold, at whatever depth, is the session's spending too: its statistics
    // are kept beside the parent's own.
    const agent::ProgressEvent* innermost = nested->inner.get();
    while (const auto* deeper = innermost->as<agent::ProgressNested>()) {
        if (!deeper->inner)
            break;
        innermost = deeper->inner.get();
    }
    if (const auto* signature = innermost->as<agent::ProgressSignature>();
        signature && signature->totals.subject == agent::SignatureSubject::Fold)
        (void)agent::session_append_history_entry(journal, agent::session_record_signed(signature->totals));
    // A child task's own event: its reads are kept until their result comes, and a cost its tool
    // results carry is the run's too.
    if (const std::optional<agent::JournalReadCall> read = agent::journal_read_call_take(event)) {
        if (read->args)
            (void)agent::session_note_child_read_call(journal, read->task, read->id, *read->args);
        else
            (void)agent::session_note_child_read_result(journal, read->task, read->id, read->bytes);
    }
    if (const auto* done = nested->inner->as<agent::ProgressToolDone>(); done && (done->cost || done->cost_partial))
        agent::session_add_usage(journal, cost_only_usage(done->cost, done->cost_partial));
}

class JournalRecorder final : public OneshotSession {
public:
    JournalRecorder(agent::LiveSession& journal, const agent::AgentState& agent) : m_journal(journal), m_agent(agent) {}

    void record_event(const agent::TurnEvent& event) override
    {
        // Shown answer text goes on from the conversation it answers: the prompt is journaled
        // before the first of it (a failed exchange before any text keeps its record's place).
        if (event.kind == agent::TurnEventKind::Text && m_journal.anchor < m_agent.history.size())
            (void)agent::session_record_messages(m_journal, m_agent.history);
        journal_record_turn_event(m_journal, event);
    }
    std::string account_label() override { return m_account; }
    void set_account_label(std::string label) override
    {
        // The label is the composite account the turn runs under; the model record carries it.
        agent::session_set_composite(m_journal, label.empty() ? std::nullopt : std::optional<std::string>(label));
        m_account = std::move(label);
    }
    void set_model(std::string model, uint8_t) override
    {
        const std::optional<ai::EffortLevel> effort =
            m_agent.request.effort ? m_agent.request.effort : m_agent.model_record.effort;
        agent::session_set_model(m_journal, model, effort.value_or(ai::EffortLevel::Off));
    }

private:
    agent::LiveSession& m_journal;
    const agent::AgentState& m_agent;
    std::string m_account;
};

} // namespace

void journal_record_turn_event(agent::LiveSession& journal, const agent::TurnEvent& event)
{
    switch (event.kind) {
    case agent::TurnEventKind::StepEnd:
    case agent::TurnEventKind::StepEndCosted:
        if (const auto* step = std::get_if<agent::StepEndPayload>(&event.payload))
            agent::session_add_usage(journal, step->usage);
        return;
    case agent::TurnEventKind::ToolProgress:
        if (const auto* progress = std::get_if<agent::ToolProgressPayload>(&event.payload); progress && progress->event)
            record_progress(journal, *progress->event);
        return;
    case agent::TurnEventKind::LeanVerdict:
        if (const auto* verdict = std::get_if<agent::LeanVerdictPayload>(&event.payload); verdict && verdict->record)
            (void)agent::session_append_and_sync(journal, *verdict->record);
        return;
    case agent::TurnEventKind::Retry:
        // A failed exchange the loop tries again is kept as a failure text, and the text it showed
        // is left aside: the next answer replaces it.
        if (const auto* retry = std::get_if<agent::RetryPayload>(&event.payload)) {
            agent::session_drop_shown_answer(journal);
            (void)agent::session_append_text_record(journal, retry->message);
        }
        return;
    case agent::TurnEventKind::Text:
        // Answer text is journaled as it is shown, so that a kill loses only what was on its way.
        (void)agent::session_note_answer_text(journal, event.text_view());
        return;
    case agent::TurnEventKind::CacheReason:
        // Why the prompt cache was cold goes on the message that carries the exchange's usage.
        if (const auto* cache = std::get_if<agent::CachePayload>(&event.payload);
            cache && cache->reason && *cache->reason <= uint8_t(agent::RequestWhy::Switch))
            journal.diagnostics.why = agent::RequestWhy(*cache->reason);
        return;
    case agent::TurnEventKind::CacheStats:
        // The time since the previous request and the marks behind the cache's state go there
        // too, together, in place of an earlier request's not yet written.
        if (const auto* cache = std::get_if<agent::CachePayload>(&event.payload)) {
            journal.diagnostics.paused_ms = cache->elapsed_ms;
            journal.diagnostics.causes = cache->marks;
        }
        return;
    case agent::TurnEventKind::History:
        // The conversation so far is journaled as it grows, so that a run cut short keeps it.
        if (const auto* history = std::get_if<agent::HistoryPayload>(&event.payload); history && history->history)
            (void)agent::session_record_messages(journal, *history->history);
        return;
    default:
        return;
    }
}

Result<void> journal_record_turn_outcome(agent::LiveSession& journal, const std::optional<std::string>& failure,
                                         const std::optional<agent::TurnSignature>& signature)
{
    if (failure)
        QUARNEL_TRY(agent::session_append_text_record(journal, *failure));
    if (signature && ai::saturating_add(signature->input, signature->output) != 0)
        QUARNEL_TRY(agent::session_append_history_entry(journal, agent::session_record_signed(*signature)));
    return {};
}

std::shared_ptr<OneshotSession> run_journal_recorder(agent::LiveSession& journal, const agent::AgentState& agent)
{
    return std::make_shared<JournalRecorder>(journal, agent);
}

} // namespace quarnel::session
