// session/worker/worker_records.h: the small records the worker keeps about its session besides
// turns: a commit made for it (journaled, with a note for the model), the standing goal's latest
// view (journaled when it changed; a met goal journaled and let go), the goal and the stash a
// resumed journal holds, the person's stash journaled, the status line a resumed journal keeps, and
// the project's sessions directory. The worker's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "agent/agent_state.h"
#include "agent/journal/live_session.h"
#include "agent/journal/records/commit_record.h"
#include "agent/journal/records/goal_state.h"
#include "session/app_event_sender.h"
#include "session/worker/session_job.h"

namespace quarnel::session {

// The directory holding the session's journal; none without a journal or a directory.
std::optional<std::filesystem::path> project_sessions_dir(const agent::LiveSession* journal);

// The commit as the notice names it: its first 7 bytes when longer and cut at a character start,
// else whole.
std::string commit_short_id(std::string_view sha);

// The note (when not blank) goes to the model's next request; the commit is journaled and joins
// the commits a rewind names. The notice of a failure, none on success.
std::optional<std::string> commit_record_job(agent::AgentState& agent, agent::LiveSession* journal,
                                             std::string_view note, const agent::JournalCommit& commit);

// A met goal is journaled and the held copy let go; any other view replaces the held copy (none:
// no goal). Journal errors are dropped.
void goal_hold(agent::LiveSession* journal, std::optional<agent::GoalView>& held, std::optional<agent::GoalView> view);

// The goal state job: the view held as `goal_hold` holds it, and the journal's goal state brought
// in step: the state alone recorded, which appends a goal record (and the goal log's new lines)
// when the goal differs from the one recorded last. Journal errors are dropped.
void goal_state_store(agent::LiveSession* journal, std::optional<agent::GoalView>& held,
                      std::optional<agent::GoalView> view);

// The goal a continued or resumed journal holds, as the UI shows it again: a running goal is
// paused on resume (it never runs on by itself); none without a journal or a goal.
std::optional<agent::GoalView> resumed_goal_view(const agent::LiveSession* journal);
// That goal held and handed to the UI (a `GoalView` update); true when the UI side is gone.
bool resumed_goal_post(const agent::LiveSession* journal, std::optional<agent::GoalView>& held,
                       const AppEventSender& app);

// The stash job: the journal's live stash becomes the person's, recorded when it changed (a
// journal not written yet carries it into its first records). The notice of a failure, none on
// success or without a journal.
std::optional<std::string> stash_store(agent::LiveSession* journal, const StashJob& stash);
// The stash a continued or resumed journal keeps (empty when none) handed to the UI as a
// `StashRestored` update (its text, its files as the items); nothing without a journal. True when
// the UI side is gone.
bool resumed_stash_post(const agent::LiveSession* journal, const AppEventSender& app);

// What the worker last saw of the session's schedules: the session they belong to and the
// scheduler's change count at that moment.
struct SchedulesSeen {
    std::optional<std::string> session_id;
    uint64_t counter = 0;
};
// At the worker's start: the schedules belong to the session that starts.
void schedules_seen_start(const agent::LiveSession* journal, SchedulesSeen& seen);
// After each job. The same session: schedules changed since the last look are journaled at once,
// so one made and then left without a turn is kept too. Another session (a resumed or new
// conversation): its journal's schedules replace the scheduler's, recurring ones paused and runs
// that were going marked stopped, the scheduler is woken, and what came back is told once. True
// when the UI side is gone.
bool schedules_after_job(agent::LiveSession* journal, SchedulesSeen& seen, const AppEventSender& app);
// Before each job: schedules changed since the last look are journaled in the session they were
// made in, before a job that starts another session leaves it behind.
void schedules_before_job(agent::LiveSession* journal, SchedulesSeen& seen);

// The status line a continued or resumed journal keeps (its work cycle's record) as the UI's
// cycle report: the phase word (none when empty), the proposed goal and the research artifact as
// the two details, the round as the number, and the cycle's marks as bits of the first flag byte
// (1 small task, 2 no edits yet, 4 waiting, 8 in line). None without a journal or a record.
std::optional<CycleReport> resumed_cycle_report(const agent::LiveSession* journal);
// That status kept as the worker's pending status (none for the empty state: the cycle ended) and
// handed to the UI (a `CycleReport` update;
// an absent one clears what the UI shows); nothing without a journal. True when the UI side is
// gone.
bool resumed_status_post(const agent::LiveSession* journal, std::optional<agent::UltraState>& pending,
                         const AppEventSender& app);

} // namespace quarnel::session
