#include "agent/journal/state_recorders.h"

namespace quarnel::agent {

namespace {

bool journal_is_open(const LiveSession& session) { return std::holds_alternative<JournalWriter>(session.journal); }

// The history check, the open and one record under the head.
Result<void> append_state(LiveSession& session, SessionRecord record)
{
    QUARNEL_TRY(session_require_history_loaded(session));
    JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
    QUARNEL_TRY(session_journal_append_record(*w, w->head, record));
    return {};
}

} // namespace

Result<void> session_record_tail(LiveSession& session)
{
    if (!session.live_tail || session.recorded_tail == session.live_tail || !journal_is_open(session))
        return {};
    QUARNEL_TRY(append_state(session, session_record_make(SessionRecordKind::Tail, TailRecord{*session.live_tail})));
    session.recorded_tail = session.live_tail;
    return {};
}

Result<void> session_record_outline_change(LiveSession& session)
{
    if (!session.pending_outline || !journal_is_open(session))
        return {};
    std::optional<OutlineRecord> outline = std::exchange(session.pending_outline, std::nullopt);
    if (outline == session.recorded_outline)
        return {};
    QUARNEL_TRY(append_state(session, session_record_make(SessionRecordKind::Outline, *outline)));
    session.recorded_outline = std::move(outline);
    return {};
}

Result<void> session_flush_child_reads(LiveSession& session)
{
    if (session.child_reads.empty())
        return {};
    QUARNEL_TRY(session_require_history_loaded(session));
    std::vector<PendingChildRead> reads = std::exchange(session.child_reads, {});
    for (const PendingChildRead& read : reads) {
        JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
        QUARNEL_TRY(session_journal_append_record(
            *w, w->head,
            session_record_make(SessionRecordKind::ChildRead, ChildReadRecord{read.task, read.args, std::nullopt})));
    }
    return {};
}

} // namespace quarnel::agent
