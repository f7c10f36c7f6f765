// tui/git_threads.h: the session's git side as the terminal UI runs it: in a git repository (and
// unless `git = "off"`) the `quarnel-git` errand, which keeps the working tree's status fresh, and
// the `quarnel-gh` worker that follows the branch's pull request; their reports reach the UI as
// git-report events. UI thread.
#pragma once

#include "session/app_event_sender.h"
#include "tools/git/git_session.h"
#include "tui/terminal_detect.h"

#include <filesystem>
#include <optional>

namespace quarnel::tui {

// Starts the threads and hands the app state their job queue (or marks the session as outside a
// repository), then asks for a first status. None when nothing was started.
std::optional<tools::git::GitSessionThreads> tui_git_threads_start(UiContext& ui, const session::AppEventSender& sender,
                                                                   const std::filesystem::path& working_dir);

// Drops every job sender and joins the threads (a gh run under way is waited for).
void tui_git_threads_stop(UiContext& ui, std::optional<tools::git::GitSessionThreads>& threads);

} // namespace quarnel::tui
