#include "agent/journal/recorder.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

bool journal_open(const LiveSession& session) { return std::holds_alternative<JournalWriter>(session.journal); }

void usage_into(std::optional<ai::Usage>& total, const ai::Usage& usage)
{
    if (!total)
        total = usage;
    else
        ai::usage_add(*total, usage);
}

Result<void> flush(LiveSession& session)
{
    if (auto* writer = std::get_if<JournalWriter>(&session.journal)) {
        if (!writer->line_buffer().empty())
            session.dirty = true;
        return session_log_flush(*writer);
    }
    return {};
}

} // namespace

void session_set_model(LiveSession& session, std::string_view model, ai::EffortLevel effort)
{
    session.asked_at = journal_now_ms();
    if (session.live_model && session.live_model->model == model && session.live_model->effort == effort)
        return;
    session.live_model = ModelRecord{std::string(model), effort, session.live_composite};
}

void session_set_composite(LiveSession& session, std::optional<std::string> name)
{
    session.live_composite = name.value_or("");
    if (session.live_model)
        session.live_model->composite = session.live_composite;
}

void session_add_usage(LiveSession& session, const ai::Usage& usage)
{
    const bool cost_only = usage.input == 0 && usage.output == 0 && usage.cache_read == 0 && usage.cache_write == 0 &&
                           usage.web_search_requests == 0 && (usage.cost || usage.cost_partial);
    if (cost_only) {
        usage_into(session.side_cost, usage);
        return;
    }
    session.answered_at = journal_now_ms();
    usage_into(session.turn_usage, usage);
}

void session_mark_tool_results(LiveSession& session) { session.tooled_at = journal_now_ms(); }

Result<void> session_append_history_entry(LiveSession& session, const SessionRecord& record)
{
    QUARNEL_TRY(session_require_history_loaded(session));
    JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
    QUARNEL_TRY(session_journal_append_record(*w, w->head, record));
    return session_journal_sync_async(session);
}

Result<void> session_append_text_record(LiveSession& session, std::string_view text)
{
    if (text.empty())
        return {};
    QUARNEL_TRY(session_require_history_loaded(session));
    JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
    QUARNEL_TRY(session_journal_append_record(
        *w, w->head, session_record_make(SessionRecordKind::Failed, FailedRecord{std::string(text)})));
    return flush(session);
}

Result<void> session_note_child_read_call(LiveSession& session, std::string task, std::string id, std::string args)
{
    if (journal_open(session))
        session.child_reads.push_back({std::move(task), std::move(id), std::move(args)});
    return {};
}

Result<void> session_note_child_read_result(LiveSession& session, std::string_view task, std::string_view id,
                                            uint64_t bytes)
{
    if (!journal_open(session))
        return {};
    auto found = std::find_if(session.child_reads.begin(), session.child_reads.end(),
                              [&](const PendingChildRead& read) { return read.task == task && read.id == id; });
    if (found == session.child_reads.end())
        return {};
    const PendingChildRead read = std::move(*found);
    session.child_reads.erase(found);
    QUARNEL_TRY(session_require_history_loaded(session));
    JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
    QUARNEL_TRY(session_journal_append_record(
        *w, w->head, session_record_make(SessionRecordKind::ChildRead, ChildReadRecord{read.task, read.args, bytes})));
    return flush(session);
}

} // namespace quarnel::agent
