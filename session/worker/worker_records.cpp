// session/worker/worker_records.cpp: the commit job, the goal hold, the stash and the saved status line.
#include "session/worker/worker_records.h"

#include "agent/journal/journal_writer.h"
#include "agent/journal/recorder.h"
#include "agent/journal/state_recorders.h"
#include "agent/planning/schedule_set.h"
#include "agent/step_helpers.h"
#include "session/app_event_parts.h"
#include "session/app_event_sender.h"
#include "state/zone/zone.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::session {

namespace {

Result<void> commit_journal(agent::LiveSession& journal, const agent::JournalCommit& commit)
{
    // Each step returns its error at once, so a commit that could not be appended is not added to
    // the list in memory. A failed sync is reported too, but by then the commit is in both the
    // record and the list.
    QUARNEL_TRY(agent::session_require_history_loaded(journal));
    agent::JournalWriter* writer = QUARNEL_TRY(agent::session_journal_open_for_write(journal));
    QUARNEL_TRY(agent::session_journal_append_record(*writer, writer->head, agent::session_record_commit(commit)));
    journal.commits.push_back({journal.anchor, commit.sha, commit.subject, commit.files});
    return agent::session_journal_sync_async(journal);
}

// Journals the schedules' changes since the last look when they still belong to the journal's
// session; false when they belong to another.
bool schedules_store_change(agent::LiveSession& journal, SchedulesSeen& seen, const std::string& id)
{
    if (seen.session_id != id)
        return false;
    agent::ScheduleSet& set = *journal.schedule_set;
    {
        // The counter and the schedules are read under one lock so that they belong together. The
        // writing below works on the journal's own copy and does not hold up other users of the
        // set.
        const std::lock_guard hold(set.lock);
        if (set.change_counter == seen.counter)
            return true;
        seen.counter = set.change_counter;
        journal.live_schedules = set.schedules;
    }
    // A journal not written yet takes them with its first records; a failed write is tried
    // again with the next turn's end.
    if (agent::session_require_history_loaded(journal) && agent::session_record_schedule_change(journal))
        (void)agent::session_journal_sync_async(journal);
    return true;
}

} // namespace

std::optional<std::filesystem::path> project_sessions_dir(const agent::LiveSession* journal)
{
    if (!journal)
        return std::nullopt;
    const std::filesystem::path path = agent::session_journal_path(*journal);
    // A bare file name has no parent, and an empty path would read as the current directory, so
    // none is returned instead.
    if (!path.has_parent_path())
        return std::nullopt;
    return path.parent_path();
}

std::string commit_short_id(std::string_view sha)
{
    // A 40-digit id is cut to its first 7 characters; one of 7 or fewer stays whole. So does text
    // where byte 7 falls inside a multi-byte character, since the cut would leave broken UTF-8.
    if (sha.size() >= 8 && text::utf8_is_char_boundary(sha, 7))
        return std::string(sha.substr(0, 7));
    return std::string(sha);
}

std::optional<std::string> commit_record_job(agent::AgentState& agent, agent::LiveSession* journal,
                                             std::string_view note, const agent::JournalCommit& commit)
{
    // Queued before the journal is looked at, so the agent gets the note even when there is no
    // journal or the write fails.
    agent::agent_queue_note(agent, text::trim_unicode_white_space(note));
    if (!journal)
        return std::nullopt;
    if (Result<void> kept = commit_journal(*journal, commit); !kept)
        return "the session's journal did not keep commit " + commit_short_id(commit.sha) + ": " +
               kept.error().message();
    return std::nullopt;
}

// A met goal is written at once and no longer held. Any other view replaces the held one, and an
// empty view clears it.
void goal_hold(agent::LiveSession* journal, std::optional<agent::GoalView>& held, std::optional<agent::GoalView> view)
{
    if (view && view->status.kind == agent::GoalStatus::Kind::Met) {
        if (journal)
            (void)agent::session_record_goal_change(*journal, *view);
        held.reset();
        return;
    }
    held = std::move(view);
}

void goal_state_store(agent::LiveSession* journal, std::optional<agent::GoalView>& held,
                      std::optional<agent::GoalView> view)
{
    // Read before the view is moved into the hold, after which its content can no longer be relied
    // on.
    const bool met = view && view->status.kind == agent::GoalStatus::Kind::Met;
    goal_hold(journal, held, std::move(view));
    // A met goal was recorded by the hold; the journal refuses writes before its history was read.
    if (!journal || met || !agent::session_require_history_loaded(*journal))
        return;
    (void)agent::session_record_turn_end(*journal, {}, nullptr, held);
}

std::optional<agent::GoalView> resumed_goal_view(const agent::LiveSession* journal)
{
    if (!journal || !journal->recorded_goal)
        return std::nullopt;
    agent::GoalView view = *journal->recorded_goal;
    if (view.status.kind == agent::GoalStatus::Kind::Met)
        return std::nullopt;
    // No turn is working on the goal right after a resume, so a running one comes back paused with
    // that reason. Other states, apart from met, come back as recorded.
    if (view.status.kind == agent::GoalStatus::Kind::Running)
        view.status = {agent::GoalStatus::Kind::Paused, agent::GoalStopReason{agent::GoalStopReason::Kind::Resumed, {}}};
    return view;
}

bool resumed_goal_post(const agent::LiveSession* journal, std::optional<agent::GoalView>& held,
                       const AppEventSender& app)
{
    std::optional<agent::GoalView> view = resumed_goal_view(journal);
    if (!view)
        return false;
    // Copied before the view is moved into the update. Without a goal to resume, the function has
    // already returned and `held` keeps its value.
    held = view;
    AppEventWorkerUpdate update;
    update.kind = WorkerUpdateKind::GoalView;
    update.goal = std::move(view);
    return app_event_post(app, std::move(update));
}

std::optional<std::string> stash_store(agent::LiveSession* journal, const StashJob& stash)
{
    if (!journal)
        return std::nullopt;
    std::vector<agent::StashFile> files;
    files.reserve(stash.files.size());
    for (const std::string& file : stash.files)
        files.push_back(agent::StashFile{std::filesystem::path(file), 0});
    // The loaded check and the write share one result, so a refusal by either ends in the same
    // message and the stash is not set when the check fails.
    Result<void> kept = agent::session_require_history_loaded(*journal);
    if (kept)
        kept = agent::session_set_stash(*journal, stash.text, std::move(files));
    if (!kept)
        return "the session's journal did not keep the stash: " + kept.error().message();
    return std::nullopt;
}

// Posts even when the stash is empty, with empty text and no items, so the UI is told of the
// resumed session's state in either case.
bool resumed_stash_post(const agent::LiveSession* journal, const AppEventSender& app)
{
    if (!journal)
        return false;
    AppEventWorkerUpdate update;
    update.kind = WorkerUpdateKind::StashRestored;
    update.text = journal->live_stash.text;
    for (const agent::StashFile& file : journal->live_stash.files)
        update.items.push_back(file.path.string());
    return app_event_post(app, std::move(update));
}

// Takes the present counter as already seen and writes nothing: only changes made after this call
// count as new.
void schedules_seen_start(const agent::LiveSession* journal, SchedulesSeen& seen)
{
    if (!journal)
        return;
    seen.session_id = agent::session_id_from_log_path(*journal);
    if (journal->schedule_set) {
        const std::lock_guard hold(journal->schedule_set->lock);
        seen.counter = journal->schedule_set->change_counter;
    }
}

// Changes made since the last job are stored before the next one runs, as that job may switch
// sessions. A mismatch of the ids is ignored here and left to the step after the job.
void schedules_before_job(agent::LiveSession* journal, SchedulesSeen& seen)
{
    if (journal && journal->schedule_set)
        (void)schedules_store_change(*journal, seen, agent::session_id_from_log_path(*journal));
}

bool schedules_after_job(agent::LiveSession* journal, SchedulesSeen& seen, const AppEventSender& app)
{
    if (!journal || !journal->schedule_set)
        return false;
    agent::ScheduleSet& set = *journal->schedule_set;
    const std::string id = agent::session_id_from_log_path(*journal);
    // The usual case: the job stayed in the same session, its changes are stored and there is
    // nothing to tell the UI. What follows runs after a switch to another session.
    if (schedules_store_change(*journal, seen, id))
        return false;
    // Filled under the lock but posted after it, so the set is not locked while events are sent.
    std::optional<std::string> report;
    {
        const std::lock_guard hold(set.lock);
        const int64_t now = agent::journal_now_ms() / 1000;
        agent::schedule_resume_notes(set, journal->recorded_schedules, now);
        report = agent::schedules_resume_report(set, state::zone_resolve(), now);
        // Read after the resume step, which works on the set: a counter taken earlier could make
        // the resume's own changes look new at the next check.
        seen.counter = set.change_counter;
        journal->live_schedules = set.schedules;
    }
    // Set before the posts, so the new session counts as taken over even when the UI is gone.
    seen.session_id = id;
    if (app_event_post(app, AppEventSchedulerTick{}))
        return true;
    return report && app_event_post(app, AppEventNotice{std::move(*report)});
}

std::optional<CycleReport> resumed_cycle_report(const agent::LiveSession* journal)
{
    if (!journal || !journal->recorded_ultra)
        return std::nullopt;
    const agent::UltraState& ultra = *journal->recorded_ultra;
    CycleReport report;
    if (!ultra.phase.empty())
        report.phase_word = ultra.phase;
    report.detail = ultra.proposal.value_or(std::string());
    report.detail2 = ultra.deep_artifact.value_or(std::string());
    report.number = ultra.round;
    // The four switches are packed as bits 1, 2, 4 and 8: a small cycle that is waiting gives 1 +
    // 4 = 5.
    report.flags[0] = uint8_t((ultra.small ? 1 : 0) | (ultra.no_edit ? 2 : 0) | (ultra.waiting ? 4 : 0) |
                              (ultra.in_line ? 8 : 0));
    return report;
}

bool resumed_status_post(const agent::LiveSession* journal, std::optional<agent::UltraState>& pending,
                         const AppEventSender& app)
{
    if (!journal)
        return false;
    // Cleared first, so that a state left from the session before does not carry over when this
    // one has none. A recorded state equal to the default also leaves it empty.
    pending.reset();
    if (journal->recorded_ultra && *journal->recorded_ultra != agent::UltraState{})
        pending = journal->recorded_ultra;
    AppEventWorkerUpdate update;
    update.kind = WorkerUpdateKind::CycleReport;
    // May be absent, and is posted all the same, so the UI can drop the status line of the earlier
    // session.
    update.cycle = resumed_cycle_report(journal);
    return app_event_post(app, std::move(update));
}

} // namespace quarnel::session
