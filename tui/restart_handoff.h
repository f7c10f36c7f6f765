// tui/restart_handoff.h: what the terminal UI does with a restart hand-off: restoring it into the
// new app state at the start (the draft, the notice, the stash, the queue), adopting the jobs that
// crossed into the session's job table (or ending them when there is none), and collecting the
// hand-off and the running jobs at the end when a restart was asked for. A handed prompt never starts a turn by itself: it waits in the input line or the
// queue for the person's Enter. UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "console/input_decoder.h"
#include "session/launch_steps.h"
#include "tools/jobs/job_table.h"

namespace quarnel::tui {

// The input with every placeholder replaced by what it stands for.
std::string input_expanded(std::string_view text, const std::vector<app::InputChip>& chips);

// Where the input cursor goes: 0 the start, the draft's length its end, inside it on a character
// boundary there; anywhere else the end.
size_t handoff_cursor(std::string_view draft, uint64_t cursor);

// "restarted", the local time of `at` ("18.12 07:43:04") when `at` is above 0, and " · was FROM"
// (": was FROM" without a time) when `from` is not empty.
std::string restart_notice_text(int64_t at, int64_t offset, std::string_view from);

// What the successor is told: the handed notice (when there is one), then the restart notice.
std::vector<std::string> handoff_notices(const session::HandoffUi& handoff);

// The welcome screen is drawn unless an inline run restarts into an inline run: the scrollback
// above already shows it.
bool welcome_screen_wanted(const session::HandoffState* handoff, bool inline_run);

// Whether a build's short label ("2.0·1a2b3c4") names the version (or is it).
bool label_names_version(std::string_view label, std::string_view version);

// Puts the hand-off into the state: input line and cursor, the said notice, the restart notice,
// the stash (unless one is there), the queue, the previous role, the failed target (whose
// automatic restart is then called off when it is the installed build); the handed first
// prompt goes into an empty input line, else to the front of the queue.
void handoff_restore(app::AppState& state, const session::HandoffUi& handoff);

// What became of the handed-over jobs.
struct AdoptedJobs {
    size_t adopted = 0; // running on in this session's job table
    size_t ended = 0;   // signalled because nothing could take them
    bool operator==(const AdoptedJobs&) const = default;
};

// Takes the handed-over jobs into the session's job table: a job whose group leader one of its
// pidfds vouches for is registered (under its old id when that is free), its pipes kept from the
// next exec and read again, its end watched; any other job, and every job when the session has
// no table, is ended through its pidfds and process group. The hand-off's jobs are consumed.
AdoptedJobs handoff_jobs_adopt(session::HandoffState& handoff, const std::shared_ptr<tools::JobTable>& table);

// How long the readers of the jobs that cross get to let go of their pipes.
inline constexpr std::chrono::milliseconds HANDOFF_READERS_LIMIT{1000};

// The running jobs made ready to cross the restart: each gets duplicates of its live pipes and a
// pidfd of its root; this process's readers of those pipes are cancelled and waited for (every
// 1 ms, at most `most`); the records leave the table, so the session's wind-down leaves the jobs
// running for the successor. Jobs on a remote host stay and are wound down with the session.
std::vector<session::HandoffJob> handoff_jobs_collect(tools::JobTable& table, std::chrono::milliseconds most);

// When and from what the restart happens: the time for the successor's notice, the running
// build's name for its "was" part, and whether this run is inline.
struct RestartMoment {
    int64_t at = 0;
    int64_t offset = 0;
    std::string from;
    bool inline_run = false;
};

// Input the ending session read but did not apply goes into the input line the hand-off carries:
// typed characters and pastes at the cursor. Other keys are dropped, so nothing is sent or run
// on the way; what the terminal still holds unread is the successor's to read.
void handoff_typed_keep(app::AppState& state, console::InputDecoder& decoder, std::string_view bytes);

// The hand-off collected at the end: none unless the state holds a restart request.
std::optional<session::HandoffState> handoff_collect(const app::AppState& state, const RestartMoment& moment);

} // namespace quarnel::tui
