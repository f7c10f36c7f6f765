// app/git_window.h: the repository window's rows rebuilt from the git thread's last status, log
// and pull request (the status view and the pull-request view), its opening, and the selection
// kept on a row that can be chosen. UI thread only.
#pragma once

#include <cstddef>

#include "app/git_window_state.h"
#include "tools/git/pr_status.h"
#include "tools/git/status.h"

namespace quarnel::app {

struct AppState;

// Rebuilds rows, title and header; then the selection and scroll are fixed up. `status` and `pr`
// are what the git thread last reported (none: not yet).
void git_window_rebuild_rows(GitWindow& window, const tools::git::StatusSnapshot* status,
                             const tools::git::PullRequestStatus* pr);
// The same from the app's record of the git thread.
void git_window_rebuild(AppState& state);
// Opens the status view at its top, in place of the text sheet and the full-size windows drawn
// ahead of it (each keeps its state); the status and then the log are read afresh.
void git_window_open(AppState& state);
// Switches to a view and reads it afresh (r, #, the side panel): pr choice 1 shows the pull
// request `pr_number`, looked up by its number; 0 the branch's.
void git_window_refresh(AppState& state, GitWindowMode mode, uint32_t pr_choice, uint32_t pr_number);
// The pull request the window shows and its keys act on: the chosen one (none until it is read)
// when the window shows one chosen by number, else the branch's.
const tools::git::PullRequestStatus* git_window_shown_pr(const AppState& state);
// Whether the window shows the pull request of this number chosen by number.
inline bool git_window_shows_number(const GitWindow& window, uint32_t number)
{
    return window.pr_choice == 1 && window.pr_number == number;
}
bool git_row_selectable(const GitRow& row);
// A review thread as the model (and the thread's sheet) reads it: where it is, whether it is
// open, the diff hunk and the comments given, and how many more GitHub holds.
std::string review_thread_text(uint32_t number, const tools::git::ReviewThread& thread);
// A sheet opened from the window takes its place: the window closes and remembers its view as
// the return mode. Nothing when the window is not open.
void git_window_sheet_opened(GitWindow& window);
// That sheet closed: with `back` (its own closing keys) the window comes back in its return mode;
// otherwise it stays closed. The return mode is spent either way.
void git_window_sheet_closed(GitWindow& window, bool back);
// Keeps the selection on a selectable row and within the page.
void git_window_fix_selection(GitWindow& window);

} // namespace quarnel::app
