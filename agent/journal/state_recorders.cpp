/*
 * Writes changed session state to the journal as whole records and rebuilds the recorded copies
 * after a replay. Most recorders return early when nothing changed or the journal is closed, go
 * through append_state otherwise, and set the recorded copy last. Since QUARNEL_TRY returns on an
 * error, a failed append leaves that copy as it was. Schedules, rules, tail and stash are compared
 * from a live value that stays in place. Outline, sealed edges and the agy_cli state wait in a
 * pending slot, which is emptied once the journal is open, even when the value turns out
 * unchanged.
 */
#include "agent/journal/state_recorders.h"

#include "agent/journal/records/goal_record.h"
#include "agent/journal/records/sealed_record.h"

#include <utility>

namespace quarnel::agent {

namespace {

bool journal_is_open(const LiveSession& session) { return std::holds_alternative<JournalWriter>(session.journal); }

// The history check, the open and one record under the head.
Result<void> append_state(LiveSession& session, SessionRecord record)
{
    // The history check comes first, so a session that fails it returns before the journal is
    // opened for writing.
    QUARNEL_TRY(session_require_history_loaded(session));
    JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
    QUARNEL_TRY(session_journal_append_record(*w, w->head, record));
    return {};
}

// The replayed value of a whole-state kind, read back by its record's reader.
template <class Read>
auto replayed_value(const ReplayedState& state, SessionRecordKind kind, Read read)
    -> std::optional<std::decay_t<decltype(**read(std::declval<const SessionRecord&>()))>>
{
    // Yields none in three cases: the branch holds no value of this kind, the reader refuses the
    // record's kind (outer layer), or the text does not parse (inner layer). The double
    // dereference in the return type strips the same two layers.
    auto found = state.state_values.find(kind);
    if (found == state.state_values.end())
        return std::nullopt;
    const SessionRecord record = session_record_make(kind, StateRecord{found->second});
    auto value = read(record);
    if (!value || !*value)
        return std::nullopt;
    return std::move(**value);
}

} // namespace

std::optional<SessionStash> replayed_stash(const ReplayedState& state)
{
    return replayed_value(state, SessionRecordKind::Stash, stash_record_read);
}

void session_recorded_from_replay(LiveSession& session, const ReplayedState& state)
{
    // An absent or unreadable value falls back to an empty list, so a later non-empty live list
    // differs from it and is recorded again.
    session.recorded_schedules =
        replayed_value(state, SessionRecordKind::Schedule, schedule_record_read).value_or(std::vector<ScheduleEntry>());
    session.recorded_rules =
        replayed_value(state, SessionRecordKind::Rules, rules_record_read).value_or(std::vector<RulesFileEntry>());
    session.recorded_sealed =
        replayed_value(state, SessionRecordKind::Sealed, sealed_record_read).value_or(std::vector<uint64_t>());
    session.pending_sealed.reset();
    // The value read here is itself an optional, so replayed_value returns an optional within an
    // optional; value_or(std::nullopt) flattens it, making "absent" and "recorded as none" the
    // same.
    session.recorded_agy_cli =
        replayed_value(state, SessionRecordKind::AgyCli, agy_cli_record_read).value_or(std::nullopt);
    session.pending_agy_cli = AgyNothingPending{};
    session.recorded_stash = replayed_stash(state).value_or(SessionStash{});
    session.recorded_goal = replayed_value(state, SessionRecordKind::Goal, session_record_goal_read).value_or(std::nullopt);
    // Stays optional, without a fallback, so a branch that recorded no such value can be told from
    // one that did.
    session.recorded_ultra = replayed_value(state, SessionRecordKind::Ultra, session_record_ultra_read);
    session.recorded_outline = state.outline;
    const auto pair = state.state_values.find(SessionRecordKind::Pair);
    pair_recording_restore(session.pair, pair == state.state_values.end() ? nullptr : &pair->second);
}

Result<void> session_record_tail(LiveSession& session)
{
    if (!session.live_tail || session.recorded_tail == session.live_tail || !journal_is_open(session))
        return {};
    QUARNEL_TRY(append_state(session, session_record_make(SessionRecordKind::Tail, TailRecord{*session.live_tail})));
    // Reached only after a successful append; after a failure the two tails still differ and the
    // next call tries again.
    session.recorded_tail = session.live_tail;
    return {};
}

Result<void> session_record_outline_change(LiveSession& session)
{
    if (!session.pending_outline || !journal_is_open(session))
        return {};
    // Taking the value empties the slot before the comparison, so an unchanged outline is dropped
    // as well. With a closed journal the return above keeps it pending.
    std::optional<OutlineRecord> outline = std::exchange(session.pending_outline, std::nullopt);
    if (outline == session.recorded_outline)
        return {};
    QUARNEL_TRY(append_state(session, session_record_make(SessionRecordKind::Outline, *outline)));
    session.recorded_outline = std::move(outline);
    return {};
}

Result<void> session_record_schedule_change(LiveSession& session)
{
    // The null test must come first, because the comparison dereferences live_schedules; without a
    // live list there is nothing to record.
    if (!session.live_schedules || *session.live_schedules == session.recorded_schedules || !journal_is_open(session))
        return {};
    QUARNEL_TRY(append_state(session, schedule_record_make(*session.live_schedules)));
    session.recorded_schedules = *session.live_schedules;
    return {};
}

Result<void> session_record_rules_change(LiveSession& session)
{
    if (!session.live_rules || *session.live_rules == session.recorded_rules || !journal_is_open(session))
        return {};
    QUARNEL_TRY(append_state(session, rules_record_make(*session.live_rules)));
    session.recorded_rules = *session.live_rules;
    return {};
}

Result<void> session_record_sealed_change(LiveSession& session)
{
    if (!session.pending_sealed || !journal_is_open(session))
        return {};
    if (*session.pending_sealed == session.recorded_sealed) {
        session.pending_sealed.reset();
        return {};
    }
    // Done here rather than through append_state, so that a failed history check returns while the
    // edges are still pending.
    QUARNEL_TRY(session_require_history_loaded(session));
    std::vector<uint64_t> edges = std::move(*session.pending_sealed);
    session.pending_sealed.reset();
    JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
    QUARNEL_TRY(session_journal_append_record(*w, w->head, sealed_record_make(edges)));
    session.recorded_sealed = std::move(edges);
    return {};
}

Result<void> session_set_sealed_edges(LiveSession& session, std::vector<uint64_t> edges)
{
    // A pending value is newer than the recorded one and wins. With {3} recorded and {3, 7}
    // pending, setting {3} counts as a change and replaces the pending edges;
    // session_record_sealed_change then finds them equal to the recorded ones and appends nothing.
    const std::vector<uint64_t>& latest = session.pending_sealed ? *session.pending_sealed : session.recorded_sealed;
    if (edges == latest)
        return {};
    session.pending_sealed = std::move(edges);
    QUARNEL_TRY(session_record_sealed_change(session));
    // With a closed journal the edges simply stay pending and the call succeeds. The buffer is
    // tested before the flush, so the session is marked dirty only when lines were waiting.
    if (auto* writer = std::get_if<JournalWriter>(&session.journal)) {
        if (!writer->line_buffer().empty())
            session.dirty = true;
        return session_log_flush(*writer);
    }
    return {};
}

Result<void> session_record_agy_cli_change(LiveSession& session)
{
    if (std::holds_alternative<AgyNothingPending>(session.pending_agy_cli) || !journal_is_open(session))
        return {};
    // An empty optional is a pending change too, namely to no state, and differs from
    // AgyNothingPending; it is recorded like any other value.
    std::optional<AgyResumeState> taken =
        std::get<std::optional<AgyResumeState>>(std::exchange(session.pending_agy_cli, AgyNothingPending{}));
    if (agy_cli_state_equals(taken, session.recorded_agy_cli))
        return {};
    QUARNEL_TRY(append_state(session, agy_cli_record_make(taken)));
    session.recorded_agy_cli = std::move(taken);
    return {};
}

Result<void> session_record_stash_change(LiveSession& session)
{
    // Emptying the stash also counts as a difference, so the journal receives the empty stash and
    // a replay does not bring the old one back.
    if (session.live_stash == session.recorded_stash || !journal_is_open(session))
        return {};
    QUARNEL_TRY(append_state(session, stash_record_make(session.live_stash)));
    session.recorded_stash = session.live_stash;
    return {};
}

Result<void> session_flush_child_reads(LiveSession& session)
{
    if (session.child_reads.empty())
        return {};
    // There is no journal_is_open test here, so waiting reads go on to
    // session_journal_open_for_write even when the journal is closed. The history check precedes
    // the exchange, so its failure keeps the reads.
    QUARNEL_TRY(session_require_history_loaded(session));
    std::vector<PendingChildRead> reads = std::exchange(session.child_reads, {});
    for (const PendingChildRead& read : reads) {
        // The writer and its head are fetched anew for each record instead of being reused from
        // the previous append.
        JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
        QUARNEL_TRY(session_journal_append_record(
            *w, w->head,
            session_record_make(SessionRecordKind::ChildRead, ChildReadRecord{read.task, read.args, std::nullopt})));
    }
    return {};
}

} // namespace quarnel::agent
