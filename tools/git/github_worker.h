// tools/git/github_worker.h: the `quarnel-gh` thread that follows the current branch's pull request
// through gh (polling with back-off while checks run), fetches a failed check's log and runs the
// GitHub steps of shipping; it reports through the sink and never touches the UI's state. The
// state is owned by the one worker thread; the handle functions are public for tests.
#pragma once

#include "tools/git/git_queue.h"
#include "tools/git/git_report.h"
#include "tools/git/process_runner.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace quarnel::tools::git {

struct GitHubWorker {
    std::filesystem::path checkout;
    std::optional<std::string> branch;
    std::optional<std::string> expected_head;
    std::chrono::milliseconds base_interval{20000}; // zero: checks_poll is off
    bool manual = false;
    std::chrono::milliseconds current_interval{20000};
    std::optional<GitClock::time_point> next_poll;
    std::optional<std::chrono::milliseconds> watch_interval;
    uint32_t failures = 0;
    uint8_t grace = 0;
    bool gh_missing = false;
    const ProcessRunner* runner = nullptr;
    GitReportSink report_sink;
    std::function<GitClock::time_point()> now = [] { return GitClock::now(); };
};

// The record a session starts with; `gh_missing` is decided by looking `gh` up on PATH.
GitHubWorker github_worker_new(std::filesystem::path checkout, std::chrono::milliseconds base_interval, bool manual,
                               const ProcessRunner& runner, GitReportSink sink);

// The steps of the worker, each answering the sink's verdict.
bool github_poll(GitHubWorker& worker);
bool github_command_handle(GitHubWorker& worker, GitHubCommand command);

struct GhRun {
    std::string out;
    std::string err;
    bool ok = false;
};
GhRun gh_run(const GitHubWorker& worker, std::span<const std::string> args);
// The first non-blank line of gh's standard error, trimmed, or "gh answered with an error and said
// nothing".
std::string gh_error_text(std::string_view err);
// gh's `--log-failed` output: the last 200 lines, job and step names and time stamps taken off.
std::string failed_log_text(std::string_view out);

// Runs the loop on the calling thread until no sender is left or the UI is gone.
void github_worker_run(GitHubWorker worker, GitQueueReceiver<GitHubCommand> commands);
// Starts the loop on a thread named `quarnel-gh`.
std::thread github_worker_start(GitHubWorker worker, GitQueueReceiver<GitHubCommand> commands);

} // namespace quarnel::tools::git
