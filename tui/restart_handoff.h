// tui/restart_handoff.h: what the terminal UI does with a restart hand-off: restoring it into the
// new app state at the start (the draft, the notice, the stash, the queue), ending the jobs that
// crossed when no job registry takes them, and collecting the hand-off at the end when a restart
// was asked for. A handed prompt never starts a turn by itself: it waits in the input line or the
// queue for the person's Enter. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "session/launch_steps.h"

namespace quarnel::tui {

// Where the input cursor goes: 0 the start, the draft's length its end, inside it on a character
// boundary there; anywhere else the end.
size_t handoff_cursor(std::string_view draft, uint64_t cursor);

// "restarted", the local time of `at` ("18.12 07:43:04") when `at` is above 0, and " · was FROM"
// (": was FROM" without a time) when `from` is not empty.
std::string restart_notice_text(int64_t at, int64_t offset, std::string_view from);

// What the successor is told: the handed notice (when there is one), then the restart notice.
std::vector<std::string> handoff_notices(const session::HandoffUi& handoff);

// Puts the hand-off into the state: input line and cursor, the said notice, the restart notice,
// the stash (unless one is there), the queue, the previous role; the handed first prompt goes
// into an empty input line, else to the front of the queue.
void handoff_restore(app::AppState& state, const session::HandoffUi& handoff);

// The handed-over jobs: with no job registry in this session they are ended through their pidfds
// and process groups, their descriptors closed. Returns how many were signalled.
size_t handoff_jobs_adopt(session::HandoffState& handoff);

// When and from what the restart happens: the time for the successor's notice, the running
// build's name for its "was" part, and whether this run is inline.
struct RestartMoment {
    int64_t at = 0;
    int64_t offset = 0;
    std::string from;
    bool inline_run = false;
};

// The hand-off collected at the end: none unless the state holds a restart request.
std::optional<session::HandoffState> handoff_collect(const app::AppState& state, const RestartMoment& moment);

} // namespace quarnel::tui
