/*
 * Updates a live session's state and writes records of it to the session's journal. The setters
 * for model, composite and usage change memory alone. A recording function typically makes sure
 * the history is loaded, gets the writer, appends the record and then flushes or starts an
 * asynchronous sync. In-memory lists such as the offers are extended after the append, so a failed
 * append adds nothing to them.
 */
#include "agent/journal/recorder.h"

#include "agent/journal/state_recorders.h"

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
        // Set before the flush, so the session stays marked even when the flush fails. An empty
        // buffer leaves `dirty` as it was.
        if (!writer->line_buffer().empty())
            session.dirty = true;
        return session_log_flush(*writer);
    }
    return {};
}

} // namespace

void session_set_model(LiveSession& session, std::string_view model, ai::EffortLevel effort)
{
    // The time is taken even when model and effort are unchanged and nothing else is updated.
    session.asked_at = journal_now_ms();
    if (session.live_model && session.live_model->model == model && session.live_model->effort == effort)
        return;
    session.live_model = ModelRecord{std::string(model), effort, session.live_composite};
}

void session_set_composite(LiveSession& session, std::optional<std::string> name)
{
    session.live_composite = name.value_or("");
    // Copied here as well, because session_set_model returns early for an unchanged model and
    // would not pick up the new name.
    if (session.live_model)
        session.live_model->composite = session.live_composite;
}

// A usage with no tokens and no searches but a cost goes to `side_cost` and leaves `answered_at`
// alone, so it does not count as an answer. One that is all zeros without a cost goes to the turn.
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
    if (!journal_open(session))
        return {};
    QUARNEL_TRY(session_require_history_loaded(session));
    JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
    QUARNEL_TRY(session_journal_append_record(*w, w->head, record));
    session.anchored_records.push_back({session.anchor, record});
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

// Held in memory until the result comes: the ChildRead record needs the arguments, which the
// result does not bring.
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
    // Task and call id must both match, so equal call ids in two tasks are not mixed up. A result
    // without a noted call writes nothing.
    auto found = std::find_if(session.child_reads.begin(), session.child_reads.end(),
                              [&](const PendingChildRead& read) { return read.task == task && read.id == id; });
    if (found == session.child_reads.end())
        return {};
    // Moved out first, as the erase destroys the element. The entry is gone before the append, so
    // a failed append does not leave it pending.
    const PendingChildRead read = std::move(*found);
    session.child_reads.erase(found);
    QUARNEL_TRY(session_require_history_loaded(session));
    JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
    QUARNEL_TRY(session_journal_append_record(
        *w, w->head, session_record_make(SessionRecordKind::ChildRead, ChildReadRecord{read.task, read.args, bytes})));
    return flush(session);
}

Result<void> session_append_and_sync(LiveSession& session, const LeanCheckRecord& lean)
{
    if (!journal_open(session))
        return {};
    QUARNEL_TRY(session_require_history_loaded(session));
    JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
    QUARNEL_TRY(session_journal_append_record(*w, w->head, session_record_lean(lean)));
    session.lean_results.push_back({session.anchor, lean});
    return session_journal_sync_async(session);
}

Result<void> session_record_ultra(LiveSession& session, const UltraState& state)
{
    if (session.recorded_ultra == state || !journal_open(session))
        return {};
    QUARNEL_TRY(session_require_history_loaded(session));
    JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
    QUARNEL_TRY(session_journal_append_record(*w, w->head, session_record_ultra(state)));
    // Set only after the append, so that after a failure the same state is tried again on the next
    // call instead of being taken as recorded.
    session.recorded_ultra = state;
    return flush(session);
}

Result<void> session_record_offer(LiveSession& session, const std::vector<std::string>& prompts)
{
    if (prompts.size() < OFFER_PROMPTS_MIN || prompts.size() > OFFER_PROMPTS_MAX || !journal_open(session))
        return {};
    QUARNEL_TRY(session_require_history_loaded(session));
    JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
    QUARNEL_TRY(session_journal_append_record(*w, w->head, offer_record_make(prompts)));
    session.offers.push_back({prompts, session.anchor, std::nullopt});
    return session_journal_sync_async(session);
}

Result<void> session_record_pick(LiveSession& session, const OfferPick& pick)
{
    if (!journal_open(session))
        return {};
    QUARNEL_TRY(session_require_history_loaded(session));
    JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
    QUARNEL_TRY(session_journal_append_record(*w, w->head, pick_record_make(pick)));
    // The pick answers the latest offer alone, and an answer already there is kept; the record is
    // appended in either case.
    if (!session.offers.empty() && !session.offers.back().answer)
        session.offers.back().answer = pick;
    return session_journal_sync_async(session);
}

Result<void> session_record_would(LiveSession& session, const WouldFiring& would)
{
    if (!journal_open(session))
        return {};
    QUARNEL_TRY(session_require_history_loaded(session));
    JournalWriter* w = QUARNEL_TRY(session_journal_open_for_write(session));
    QUARNEL_TRY(session_journal_append_record(*w, w->head, would_record_make(would)));
    return flush(session);
}

Result<void> session_set_stash(LiveSession& session, std::string text, std::vector<StashFile> files)
{
    // Replaced before anything is written, so the live stash keeps the new value even when
    // recording fails.
    session.live_stash = SessionStash{std::move(text), std::move(files)};
    QUARNEL_TRY(session_record_stash_change(session));
    return flush(session);
}

Result<void> session_restore_recorded_stash(LiveSession& session, std::optional<SessionStash> stash)
{
    // None counts as an empty stash. The live stash is left as it is here: if it differs from the
    // restored one, the difference is recorded as a change.
    session.recorded_stash = std::move(stash).value_or(SessionStash{});
    if (session.live_stash == session.recorded_stash)
        return {};
    QUARNEL_TRY(session_record_stash_change(session));
    return session_journal_sync_async(session);
}

void session_set_agy_cli(LiveSession& session, std::optional<AgyResumeState> state)
{
    // An empty inner optional is itself a pending state, not the same as nothing pending. The
    // pending state is compared ahead of the recorded one: with A recorded and B pending, setting
    // A must replace B, though A equals what is recorded.
    const auto* pending = std::get_if<std::optional<AgyResumeState>>(&session.pending_agy_cli);
    const std::optional<AgyResumeState>& latest = pending ? *pending : session.recorded_agy_cli;
    if (agy_cli_state_equals(state, latest))
        return;
    session.pending_agy_cli = std::move(state);
}

} // namespace quarnel::agent
