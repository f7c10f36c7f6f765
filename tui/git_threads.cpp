// tui/git_threads.cpp: the git errand and the GitHub worker of a terminal UI session.
#include "tui/git_threads.h"

#include "app/git_jobs.h"
#include "session/app_event_parts.h"
#include "session/app_event_sender.h"
#include "state/walk/project_walker.h"
#include "tools/git/process_runner.h"

#include <memory>
#include <utility>

namespace quarnel::tui {

std::optional<tools::git::GitSessionThreads> tui_git_threads_start(UiContext& ui, const session::AppEventSender& sender,
                                                                   const std::filesystem::path& working_dir)
{
    app::AppState& state = *ui.app.state;
    if (state.settings.git == state::SettingToggle::Off)
        return std::nullopt;
    const std::optional<std::filesystem::path> top = state::find_repository_root(working_dir);
    if (!top) {
        state.git_jobs->not_a_repository = true;
        return std::nullopt;
    }
    tools::git::GitSessionStart start;
    // git runs at the checkout's top: the paths of its status are written from there, and the
    // diffs, stages and commits of those paths must read them from there too.
    start.work_dir = *top;
    start.session_dir = working_dir;
    start.github = state.settings.github;
    start.checks_poll = state.settings.checks_poll;
    tools::git::GitSessionThreads threads = tools::git::git_session_start(
        start, tools::git::system_process_runner(), [sender = sender.clone()](tools::git::GitReport report) {
            return sender.post(session::AppEventGitReport{std::make_shared<tools::git::GitReport>(std::move(report))});
        });
    state.git_jobs->not_a_repository = false;
    state.git_jobs->jobs = threads.jobs;
    app::git_post_job(*state.git_jobs, tools::git::JobRefreshNow{});
    return threads;
}

void tui_git_threads_stop(UiContext& ui, std::optional<tools::git::GitSessionThreads>& threads)
{
    ui.app.state->git_jobs->jobs.reset();
    if (!threads)
        return;
    { auto gone = std::move(threads->jobs); }
    if (threads->errand.joinable())
        threads->errand.join();
    if (threads->github && threads->github->joinable())
        threads->github->join();
    threads.reset();
}

} // namespace quarnel::tui
