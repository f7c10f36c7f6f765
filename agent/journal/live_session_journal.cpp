#include "agent/journal/live_session_journal.h"

#include "agent/journal/recorder.h"
#include "agent/journal/records/goal_record.h"
#include "agent/journal/records/goal_state.h"
#include "agent/journal/records/schedule_record.h"
#include "agent/journal/records/stash_record.h"
#include "agent/journal/session_timeline.h"
#include "agent/journal/state_recorders.h"
#include "agent/journal/signature.h"
#include "agent/journal/state_records.h"
#include "text/hex.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace quarnel::agent {

namespace {

std::string signature_value(const TurnSignature& report)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    write_usage_json(report, w);
    json::jsonw_end_object(w);
    return w.buffer;
}

// The compaction's goal as the goal record carries it, so the snapshot's goal entry reads back
// with the goal record reader like any other goal line.
GoalView journal_goal_state(const JournalGoal& goal)
{
    GoalView state;
    state.text = goal.request.text;
    state.check = goal.request.check;
    state.turns = goal.request.turns.value_or(0);
    state.minutes = goal.request.minutes.value_or(0);
    state.cents = static_cast<uint32_t>(std::min<uint64_t>(goal.request.dollars_cents.value_or(0), UINT32_MAX));
    switch (goal.status.state) {
    case GoalRunState::Pursuing:
    case GoalRunState::NotMet:
        state.status = {GoalStatus::Kind::Running, std::nullopt};
        break;
    case GoalRunState::Met:
        state.status = {GoalStatus::Kind::Met, std::nullopt};
        break;
    case GoalRunState::Stopped:
        state.status = {GoalStatus::Kind::Stopped,
                        goal.status.why.empty() ? GoalStopReason{}
                                                : goal_stop_reason_from_word("error", goal.status.why)};
        break;
    }
    state.done = goal.status.turn;
    state.ran = goal.status.ran_ms;
    return state;
}

std::string goal_value(const std::optional<JournalGoal>& goal)
{
    json::JsonWriter w;
    if (!goal) {
        goal_view_write_json(nullptr, w);
        return w.buffer;
    }
    const GoalView state = journal_goal_state(*goal);
    goal_view_write_json(&state, w);
    return w.buffer;
}

// A rules file as the rules record keeps it: its time to 100 ns, a time before 1970 unknown.
RulesFileEntry rules_entry_of(const RuleFileRow& row)
{
    RulesFileEntry entry;
    entry.path = row.path;
    if (row.has_time && std::isfinite(row.time) && row.time >= 0)
        entry.mtime_ns = static_cast<int64_t>(std::llround(row.time * 1e7)) * 100;
    entry.hash = row.hash;
    entry.scope = row.attached != 0 ? RulesScope::Attached : RulesScope::Prompt;
    return entry;
}

class LiveJournal final : public SessionJournal {
public:
    explicit LiveJournal(LiveSession& session) : m_session(session) {}

    Result<void> append_compact_request(const TurnSignature& report) override
    {
        return session_append_history_entry(
            m_session, session_record_make(SessionRecordKind::Signed, StateRecord{signature_value(report)}));
    }

    Result<void> require_history_loaded() override { return session_require_history_loaded(m_session); }

    Result<void> sync() override
    {
        QUARNEL_TRY(session_journal_sync_async(m_session));
        return session_journal_sync_wait(m_session);
    }

    Result<void> write_compaction(const CompactionRecord& record) override
    {
        // A resumed session replays nothing before the compaction, so the snapshot carries the
        // session's state whole: what the compaction brings of it, else what the journal holds.
        CompactSnapshot snapshot;
        snapshot.entries.push_back(session_record_make(SessionRecordKind::Summary, SummaryRecord{record.summary}));
        snapshot.entries.push_back(session_record_todo(
            record.todo.empty() && m_session.recorded_todo ? *m_session.recorded_todo : record.todo));
        if (record.goal || !m_session.recorded_goal)
            snapshot.entries.push_back(session_record_make(SessionRecordKind::Goal, StateRecord{goal_value(record.goal)}));
        else
            snapshot.entries.push_back(session_record_goal(&*m_session.recorded_goal));
        if (!record.schedules.empty() || m_session.recorded_schedules.empty()) {
            std::string schedules = "[";
            for (size_t i = 0; i < record.schedules.size(); ++i)
                schedules += (i ? "," : "") + record.schedules[i];
            schedules += "]";
            snapshot.entries.push_back(session_record_make(SessionRecordKind::Schedule, StateRecord{schedules}));
        } else {
            snapshot.entries.push_back(schedule_record_make(m_session.recorded_schedules));
        }
        // The model in force with its effort and composite account: the one the journal holds (a
        // switch is recorded when it is made), else the one the turn runs on.
        std::optional<ModelRecord> model = m_session.recorded.model ? m_session.recorded.model : m_session.live_model;
        if (!model && record.model)
            model = ModelRecord{*record.model};
        if (model)
            snapshot.entries.push_back(session_record_make(SessionRecordKind::Model, *model));
        if (record.stash)
            snapshot.entries.push_back(stash_record_make(SessionStash{*record.stash, {}}));
        else if (!m_session.recorded_stash.empty())
            snapshot.entries.push_back(stash_record_make(m_session.recorded_stash));
        session_records_from_history(snapshot.entries, record.messages);
        const std::optional<uint32_t> head = std::holds_alternative<JournalWriter>(m_session.journal)
                                                 ? std::get<JournalWriter>(m_session.journal).head
                                                 : std::nullopt;
        QUARNEL_TRY(session_append_durable(m_session, head,
                                           session_record_make(SessionRecordKind::Compact, std::move(snapshot))));
        // The new history is the summary message and the kept messages, all journaled now.
        m_session.anchor = record.messages.size() + 1;
        m_session.recorded.summary = record.summary;
        if (model)
            m_session.recorded.model = std::move(model);
        m_session.summary_first = true;
        return {};
    }

    Result<void> write_rules_snapshot(const RulesSnapshot& snapshot) override
    {
        // The offered tools go into an outline record when they changed.
        if (m_last == snapshot)
            return {};
        QUARNEL_TRY(session_require_history_loaded(m_session));
        JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(m_session));
        QUARNEL_TRY(session_journal_append_record(
            *w, w->head, session_record_make(SessionRecordKind::Outline, OutlineRecord{false, snapshot.tools})));
        m_last = snapshot;
        return session_journal_sync_async(m_session);
    }

    Result<void> write_tail_env(std::string_view env) override
    {
        // The session's own recorder keeps the tail, so that a rewind finds it where it left it.
        m_session.live_tail = std::string(env);
        if (!std::holds_alternative<JournalWriter>(m_session.journal))
            QUARNEL_TRY(session_journal_open_for_write(m_session));
        QUARNEL_TRY(session_record_tail(m_session));
        m_session.recorded.tail = m_session.recorded_tail;
        return session_journal_sync_async(m_session);
    }

    // Whole-state records: written only when the value differs from the one the branch holds.
    Result<void> write_rule_files(const std::vector<RuleFileRow>& rows) override
    {
        // The session's own recorders keep rules and sealed edges, written only when they changed.
        std::vector<RulesFileEntry> rules;
        for (const RuleFileRow& row : rows)
            rules.push_back(rules_entry_of(row));
        m_session.live_rules = std::move(rules);
        QUARNEL_TRY(session_record_rules_change(m_session));
        return session_journal_sync_async(m_session);
    }

    Result<void> write_sealed(const std::vector<uint64_t>& edges) override
    {
        QUARNEL_TRY(session_set_sealed_edges(m_session, edges));
        return session_journal_sync_async(m_session);
    }

    Result<void> write_outline(const JournalOutline& outline) override
    {
        m_session.pending_outline = OutlineRecord{outline.index_tools == 1, outline.tools};
        if (!std::holds_alternative<JournalWriter>(m_session.journal))
            QUARNEL_TRY(session_journal_open_for_write(m_session));
        QUARNEL_TRY(session_record_outline_change(m_session));
        m_session.recorded.outline = m_session.recorded_outline;
        return session_journal_sync_async(m_session);
    }

private:
    LiveSession& m_session;
    std::optional<RulesSnapshot> m_last;
};

} // namespace

std::shared_ptr<SessionJournal> live_session_journal(LiveSession& session) { return std::make_shared<LiveJournal>(session); }

} // namespace quarnel::agent
