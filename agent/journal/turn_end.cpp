// The message recording and the turn end: the conversation's new messages with the turn's stamps,
// request diagnostics and usage, then every piece of state that changed, in a fixed order.
#include "agent/journal/live_session.h"

#include "agent/journal/goal_log.h"
#include "agent/journal/records/goal_record.h"
#include "agent/journal/records/pair_record.h"
#include "agent/journal/records/sealed_record.h"
#include "agent/journal/state_records.h"
#include "agent/journal/state_recorders.h"
#include "text/hex.h"
#include "text/packed_texts.h"

#include <mutex>
#include <string>
#include <utility>
#include <variant>

namespace quarnel::agent {

namespace {

constexpr auto REQUEST_WHY_WORDS = text::pack_texts([] {
    return std::to_array<std::string_view>({"first", "cold", "clear", "fold", "switch"});
});

bool message_has_tool_result(const ai::ChatMessage& message)
{
    for (const auto& block : message.blocks)
        if (std::holds_alternative<ai::ToolResultBlock>(block))
            return true;
    return false;
}

void write_u64_member(json::JsonWriter& w, std::string_view key, uint64_t value)
{
    json::jsonw_key(w, key);
    json::jsonw_u64(w, value);
}

void write_hash_member(json::JsonWriter& w, std::string_view key, uint64_t value)
{
    json::jsonw_key(w, key);
    json::jsonw_string(w, text::hex_number(value, 16));
}

void write_diagnostics(const RequestDiagnostics& d, json::JsonWriter& w)
{
    if (d.why) {
        json::jsonw_key(w, "why");
        json::jsonw_string(w, REQUEST_WHY_WORDS[static_cast<size_t>(*d.why)]);
    }
    if (d.wait_gap_ms) {
        write_u64_member(w, "wait_ms", d.wait_gap_ms->first);
        write_u64_member(w, "gap_ms", d.wait_gap_ms->second);
    }
    if (d.paused_ms)
        write_u64_member(w, "paused_ms", *d.paused_ms);
    if (d.sys_hash)
        write_hash_member(w, "sys_hash", *d.sys_hash);
    if (d.causes != 0)
        write_u64_member(w, "causes", d.causes);
    if (d.wire_head_hash)
        write_hash_member(w, "wire_head_hash", *d.wire_head_hash);
    if (d.prefix_ok) {
        json::jsonw_key(w, "prefix_ok");
        json::jsonw_bool(w, *d.prefix_ok);
    }
}

} // namespace

Result<void> session_record_messages(LiveSession& session, const std::vector<ai::ChatMessage>& conversation,
                                     const ai::Usage* usage)
{
    QUARNEL_TRY(session_require_history_loaded(session));
    if (usage)
        session.turn_usage = *usage;
    // The shown answer is replaced by what comes now: it is written from before it.
    session_drop_shown_answer(session);
    if (session.side_cost) {
        JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
        QUARNEL_TRY(session_journal_append_record(*w, w->head, session_record_make(SessionRecordKind::Head, HeadRecord{}),
                                                  &*session.side_cost));
        session.side_cost.reset();
    }
    if (session.anchor >= conversation.size())
        return {};
    const bool carry = session.readonly_from && std::holds_alternative<PendingJournal>(session.journal);
    JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
    if (carry) {
        // A history that begins with its summary goes on from a summary record, not a message.
        const ai::ChatMessage& first = conversation.front();
        const auto* text = first.blocks.size() == 1 ? std::get_if<ai::TextBlock>(&first.blocks[0]) : nullptr;
        if (session.anchor == 0 && session.recorded.summary && text && text->text == *session.recorded.summary) {
            QUARNEL_TRY(session_journal_append_record(
                *w, w->head, session_record_make(SessionRecordKind::Summary, SummaryRecord{*session.recorded.summary})));
            session.anchor = 1;
        }
        // The old journal's model goes on with it, even when this turn runs the same one.
        if (session.recorded.model)
            QUARNEL_TRY(session_journal_append_record(
                *w, w->head, session_record_make(SessionRecordKind::Model, *session.recorded.model)));
        if (session.recorded_todo && !session.recorded_todo->empty()) {
            QUARNEL_TRY(session_journal_append_record(*w, w->head, session_record_todo(*session.recorded_todo)));
        }
        // The rest of the state the old journal held goes on in the new one, in a fixed order.
        std::vector<SessionRecord> carried;
        if (session.recorded_goal)
            carried.push_back(session_record_goal(&*session.recorded_goal));
        if (!session.recorded_schedules.empty())
            carried.push_back(schedule_record_make(session.recorded_schedules));
        if (!session.recorded_rules.empty())
            carried.push_back(rules_record_make(session.recorded_rules));
        if (session.recorded_tail)
            carried.push_back(session_record_make(SessionRecordKind::Tail, TailRecord{*session.recorded_tail}));
        if (!session.live_stash.empty())
            carried.push_back(stash_record_make(session.live_stash));
        session.recorded_stash = session.live_stash;
        if (session.recorded_outline)
            carried.push_back(session_record_make(SessionRecordKind::Outline, *session.recorded_outline));
        if (!session.recorded_sealed.empty())
            carried.push_back(sealed_record_make(session.recorded_sealed));
        if (session.pair.recorded)
            carried.push_back(pair_record_make(session.pair.recorded));
        if (session.persona)
            carried.push_back(session_record_make(SessionRecordKind::Persona, PersonaRecord{session.persona}));
        for (const SessionRecord& record : carried)
            QUARNEL_TRY(session_journal_append_record(*w, w->head, record));
    }
    const bool model_due = session.live_model && session.recorded.model != session.live_model;
    if (model_due)
        QUARNEL_TRY(session_journal_append_record(
            *w, w->head, session_record_make(SessionRecordKind::Model, *session.live_model)));

    // Which new message takes the turn's usage and diagnostics, its tool-results stamp, its asked stamp.
    const size_t n = conversation.size();
    const size_t from = session.anchor;
    std::optional<size_t> usage_at, tooled_at, asked_at;
    if (session.turn_usage)
        for (size_t i = n; i-- > from && !usage_at;)
            if (conversation[i].role == ai::Role::Assistant)
                usage_at = i;
    for (size_t i = n; i-- > from && !tooled_at;)
        if (conversation[i].role == ai::Role::User && message_has_tool_result(conversation[i]))
            tooled_at = i;
    for (size_t i = from; i < n && !asked_at; ++i)
        if (conversation[i].role == ai::Role::User)
            asked_at = i;
    if (asked_at == tooled_at)
        asked_at.reset();

    for (size_t i = from; i < n; ++i) {
        const bool takes_usage = usage_at == i;
        const std::optional<uint64_t> stamp = takes_usage          ? session.answered_at
                                              : tooled_at == i    ? session.tooled_at
                                              : asked_at == i     ? session.asked_at
                                                                  : std::nullopt;
        const std::string_view stamp_key = takes_usage ? "answered" : tooled_at == i ? "tooled" : "asked";
        const JournalExtraMembers extra = [&](json::JsonWriter& jw) {
            if (takes_usage)
                write_diagnostics(session.diagnostics, jw);
            if (stamp)
                write_u64_member(jw, stamp_key, *stamp);
        };
        QUARNEL_TRY(session_journal_append_record(*w, w->head, session_record_message(conversation[i]),
                                                  takes_usage ? &*session.turn_usage : nullptr, &extra));
        session.anchor = i + 1;
        if (takes_usage) {
            session.turn_usage.reset();
            session.answered_at.reset();
            session.diagnostics = {};
        } else if (tooled_at == i) {
            session.tooled_at.reset();
        } else if (asked_at == i) {
            session.asked_at.reset();
        }
    }
    if (model_due)
        session.recorded.model = session.live_model;
    return session_journal_sync_async(session);
}

Result<void> session_flush_shown_answer(LiveSession& session)
{
    if (session.shown_pending.empty())
        return {};
    QUARNEL_TRY(session_require_history_loaded(session));
    JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
    if (!session.shown_parent && !w->head)
        return {}; // an answer never stands first: its prompt is there
    if (!session.shown_parent)
        session.shown_parent = w->head;
    // The pending text moves into the record, so a long piece is not held twice while written.
    const size_t piece_size = session.shown_pending.size();
    SessionRecord piece = session_record_message(
        ai::ChatMessage{ai::Role::Assistant, {ai::TextBlock{std::exchange(session.shown_pending, std::string())}}});
    piece.continues = session.shown_last.has_value();
    const Result<uint32_t> id =
        session_journal_append_record(*w, session.shown_last.value_or(*session.shown_parent), piece);
    if (!id) {
        // Not written: the text waits for the next piece.
        session.shown_pending =
            std::move(std::get<ai::TextBlock>(std::get<ai::ChatMessage>(piece.body).blocks.front()).text);
        return std::unexpected(id.error());
    }
    // The piece is in the writer's buffer: a flush that fails now writes it with the next one.
    session.shown_last = *id;
    session.shown_journaled += piece_size;
    session.shown_at = std::chrono::steady_clock::now();
    return session_journal_sync_async(session);
}

Result<void> session_note_answer_text(LiveSession& session, std::string_view piece)
{
    const auto now = std::chrono::steady_clock::now();
    if (session.shown_journaled == 0 && session.shown_pending.empty())
        session.shown_at = now; // an answer done within 100 ms leaves no piece behind
    session.shown_pending.append(piece);
    // Within 100 ms of the last piece, only text as long as all journaled before is written: a
    // fast stream makes few records, and a slow one loses at most its last 100 ms to a kill.
    if (now - session.shown_at < std::chrono::milliseconds(100) &&
        (session.shown_journaled == 0 || session.shown_pending.size() < session.shown_journaled))
        return {};
    return session_flush_shown_answer(session);
}

void session_drop_shown_answer(LiveSession& session)
{
    if (const std::optional<uint32_t> parent = std::exchange(session.shown_parent, std::nullopt))
        if (auto* writer = std::get_if<JournalWriter>(&session.journal))
            writer->head = *parent;
    session.shown_last.reset();
    session.shown_pending.clear();
    session.shown_journaled = 0;
}

namespace {

bool goal_equal(const std::optional<GoalView>& a, const std::optional<GoalView>& b)
{
    return a.has_value() == b.has_value() && (!a || goal_state_equals(*a, *b));
}

// The same goal, however far its trail went: its text, its pull request, whether it is a proof.
bool goal_same(const GoalView& a, const GoalView& b)
{
    return a.text == b.text && a.pr == b.pr && a.proof.has_value() == b.proof.has_value();
}

// The trail entries of `goal` after the last one the baseline's log holds; all of them when the
// baseline's log is empty or its last entry is not found.
std::vector<GoalLogEntry> goal_log_news(const GoalView& goal, const GoalView& baseline)
{
    const std::vector<GoalLogEntry>& log = goal.trail.log;
    if (baseline.trail.log.empty())
        return log;
    const GoalLogEntry& last = baseline.trail.log.back();
    for (size_t i = log.size(); i-- > 0;)
        if (goal_trail_entry_equals(log[i], last))
            return std::vector<GoalLogEntry>(log.begin() + static_cast<std::ptrdiff_t>(i) + 1, log.end());
    return log;
}

// The goal step of the turn end: a goal record when the goal changed, and the goal log kept.
Result<void> record_goal_step(LiveSession& session, const std::optional<GoalView>& goal)
{
    const std::optional<GoalView>& current = session.recorded_goal;
    const std::optional<GoalView>& met = session.met_goal;
    if (!goal && !current)
        return {};
    if (goal && current && (goal_equal(goal, current) || goal_equal(goal, met)))
        return {};
    if (goal && !current && goal_equal(goal, met))
        return {};
    if (!std::holds_alternative<JournalWriter>(session.journal))
        return {};
    QUARNEL_TRY(session_require_history_loaded(session));
    JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
    QUARNEL_TRY(session_journal_append_record(*w, w->head, session_record_goal(goal ? &*goal : nullptr)));
    // The goal log follows the goal; its failures never fail the recording.
    const std::filesystem::path journal = w->path;
    const std::optional<GoalView>& baseline = session.goal_log_baseline;
    if (goal && baseline && goal_same(*goal, *baseline)) {
        session.met_goal.reset();
        (void)goal_log_append(journal, goal_log_news(*goal, *baseline));
    } else if (goal) {
        session.met_goal.reset();
        (void)goal_log_reset(journal);
        (void)goal_log_append(journal, goal->trail.log);
    } else if (baseline) {
        (void)goal_log_reset(journal);
    }
    session.recorded_goal = goal;
    session.goal_log_baseline = goal;
    return {};
}

} // namespace

Result<void> session_record_goal_change(LiveSession& session, const GoalView& goal)
{
    if ((session.met_goal && goal_state_equals(*session.met_goal, goal)) ||
        !std::holds_alternative<JournalWriter>(session.journal))
        return {};
    QUARNEL_TRY(session_require_history_loaded(session));
    const std::filesystem::path journal = session_journal_path(session);
    const std::optional<GoalView>& baseline = session.goal_log_baseline;
    if (baseline && goal_same(goal, *baseline)) {
        (void)goal_log_append(journal, goal_log_news(goal, *baseline));
    } else if (baseline) {
        (void)goal_log_reset(journal);
        (void)goal_log_append(journal, goal.trail.log);
    } else {
        (void)goal_log_append(journal, goal.trail.log);
    }
    if (session.recorded_goal) {
        JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
        QUARNEL_TRY(session_journal_append_record(*w, w->head, session_record_goal(nullptr)));
    }
    session.recorded_goal.reset();
    session.goal_log_baseline.reset();
    session.met_goal = goal;
    if (auto* writer = std::get_if<JournalWriter>(&session.journal)) {
        if (!writer->line_buffer().empty())
            session.dirty = true;
        return session_log_flush(*writer);
    }
    return {};
}

Result<void> session_record_turn_end(LiveSession& session, const std::vector<ai::ChatMessage>& conversation,
                                     const std::vector<TodoStep>* steps)
{
    const std::optional<GoalView> goal = session.recorded_goal;
    return session_record_turn_end(session, conversation, steps, goal);
}

Result<void> session_record_turn_end(LiveSession& session, const std::vector<ai::ChatMessage>& conversation,
                                     const std::vector<TodoStep>* steps, const std::optional<GoalView>& goal)
{
    QUARNEL_TRY(session_record_messages(session, conversation));
    if (session.turn_usage) {
        // No new assistant message took the turn's usage: a head record carries it.
        JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
        QUARNEL_TRY(session_journal_append_record(*w, w->head, session_record_make(SessionRecordKind::Head, HeadRecord{}),
                                                  &*session.turn_usage));
        session.turn_usage.reset();
    }
    if (steps && session.recorded_todo.value_or(std::vector<TodoStep>()) != *steps &&
        std::holds_alternative<JournalWriter>(session.journal)) {
        QUARNEL_TRY(session_require_history_loaded(session));
        JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
        QUARNEL_TRY(session_journal_append_record(*w, w->head, session_record_todo(*steps)));
        session.recorded_todo = *steps;
    }
    QUARNEL_TRY(record_goal_step(session, goal));
    if (session.schedule_set) {
        const std::lock_guard guard(session.schedule_set->lock);
        session.live_schedules = session.schedule_set->schedules;
    }
    QUARNEL_TRY(session_record_schedule_change(session));
    QUARNEL_TRY(session_record_rules_change(session));
    QUARNEL_TRY(session_record_tail(session));
    QUARNEL_TRY(session_record_outline_change(session));
    QUARNEL_TRY(session_record_sealed_change(session));
    QUARNEL_TRY(session_record_pending_pair(session));
    QUARNEL_TRY(session_record_agy_cli_change(session));
    QUARNEL_TRY(session_record_stash_change(session));
    QUARNEL_TRY(session_flush_child_reads(session));
    return session_journal_sync_async(session);
}

} // namespace quarnel::agent
