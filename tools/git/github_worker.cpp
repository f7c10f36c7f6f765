/*
 * Follows the pull request of one branch by running gh, and carries out the GitHub commands the
 * errand queues. The loop waits for a command or for next_poll; both lead to a step that reports
 * to the UI and may set the next poll. Polling goes on while checks are pending, shortly after a
 * push, or for as long as a watch is set, and backs off in between. One thread owns the worker, so
 * the schedule needs no lock. When gh is missing there are no polls, and only ship actions that
 * need plain git still run.
 */
#include "tools/git/github_worker.h"

#include "platform/thread_name.h"
#include "text/char_class.h"
#include "text/lines.h"
#include "text/utf8.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace quarnel::tools::git {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds MAX_INTERVAL{300000};
constexpr milliseconds FAILURE_BASE{60000};
constexpr uint32_t FAILURE_LIMIT = 5;
constexpr uint8_t PUSH_GRACE = 3;
constexpr size_t LOG_LINES = 200;

bool report(GitHubWorker& worker, GitHubState state)
{
    return worker.report_sink(GitHubStateReport{std::move(state)});
}

// Forgets backoff and failures but keeps the watch, the grace count and the expected head. It
// leaves no poll scheduled, so callers that want one poll right after.
void reset_schedule(GitHubWorker& worker)
{
    worker.current_interval = worker.base_interval;
    worker.failures = 0;
    worker.next_poll.reset();
}

bool poll_failed(GitHubWorker& worker, std::string text)
{
    ++worker.failures;
    // Waiting does not cure a missing sign-in, so this error schedules no retry, not even under a
    // watch.
    const bool sign_in = text.find("auth login") != std::string::npos;
    bool retry = false;
    // A watch keeps its fixed period however many failures there were, and also in manual mode.
    if (worker.watch_interval && !sign_in) {
        worker.next_poll = worker.now() + *worker.watch_interval;
        retry = true;
    } else if (worker.failures < FAILURE_LIMIT && !sign_in && !worker.manual) {
        // Failures 1 to 4 wait 60, 120, 240 and 480 seconds; the fifth schedules nothing. The
        // limit also keeps the shift small.
        worker.next_poll = worker.now() + FAILURE_BASE * (1u << (worker.failures - 1));
        retry = true;
    }
    return report(worker, GhFailure{std::move(text), retry});
}

bool ship(GitHubWorker& worker, const ShipAction& action)
{
    auto outcome = std::make_unique<ShipOutcome>();
    if (worker.gh_missing && ship_needs_github(action)) {
        outcome->label = ship_label(action);
        outcome->message = gh_unavailable_text(action);
    } else {
        *outcome = ship_run(*worker.runner, worker.checkout, action);
    }
    return worker.report_sink(ShipOutcomeReport{std::move(outcome)});
}

// A one-off query that leaves the branch, the failure count and the schedule alone.
bool look_up_number(GitHubWorker& worker, uint32_t number)
{
    const std::vector<std::string> args = gh_pr_query_args(PrByNumber{number});
    const GhRun ran = gh_run(worker, args);
    if (!ran.ok)
        return report(worker, GhFailure{gh_error_text(ran.err), false, number});
    PrAnswer answer = pr_answer_decode(ran.out);
    if (auto* status = std::get_if<PullRequestStatus>(&answer)) {
        status->polls_continue = false;
        return report(worker, GhPullRequest{std::move(*status), number});
    }
    if (std::holds_alternative<NoPullRequest>(answer))
        return report(worker, GhNoPullRequest{PrByNumber{number}});
    return report(worker, GhFailure{std::get<PrAnswerFailure>(answer).text, false, number});
}

bool failed_log(GitHubWorker& worker, const GhFailedLog& command)
{
    const std::vector<std::string> args = {"run", "view", "--job", std::to_string(command.job), "--log-failed"};
    const GhRun ran = gh_run(worker, args);
    std::string body = ran.ok ? failed_log_text(ran.out) : gh_error_text(ran.err);
    return worker.report_sink(TextViewReport{command.name + " · the failed steps' log", std::move(body), command.flag});
}

// The handling of gh-missing mode: nothing is ever run that needs gh.
bool handle_missing(GitHubWorker& worker, GitHubCommand& command)
{
    if (std::holds_alternative<GhRefresh>(command))
        return report(worker, GhMissing{});
    if (auto* request = std::get_if<GhShip>(&command))
        return ship(worker, request->action);
    // The remaining commands are dropped, but true keeps the worker running.
    return true;
}

} // namespace

std::string gh_error_text(std::string_view err)
{
    std::string line = first_line(err);
    return line.empty() ? std::string("gh answered with an error and said nothing") : line;
}

GhRun gh_run(const GitHubWorker& worker, std::span<const std::string> args)
{
    RunResult ran = worker.runner->run(worker.checkout, "gh", args);
    return {std::move(ran.out), std::move(ran.err), ran.ok};
}

std::string failed_log_text(std::string_view out)
{
    // The views in `lines` point into this string, so it must live until the text is built.
    const std::string decoded = text::utf8_lossy(out);
    std::vector<std::string_view> lines;
    std::string_view rest = decoded;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // Only a line ended by a newline loses its "\r"; a final newline adds no empty line.
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    if (lines.empty())
        return "no failed step printed anything\n";
    std::string text;
    size_t first = 0;
    // Keeps the tail: with 250 lines, the first 50 are dropped and the note says so.
    if (lines.size() > LOG_LINES) {
        first = lines.size() - LOG_LINES;
        text = "… " + std::to_string(first) + " lines before these\n";
    }
    for (size_t i = first; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // Drops the first two tab-separated columns; a line with fewer than two tabs stays whole.
        const size_t tab = line.find('\t');
        const size_t tab2 = tab == std::string_view::npos ? tab : line.find('\t', tab + 1);
        if (tab2 != std::string_view::npos)
            line.remove_prefix(tab2 + 1);
        // Strips a leading time stamp, recognised by four digits and a "Z " within the first 33
        // characters. The shortest one, to the second, is 20 characters plus the space, hence 21.
        if (line.size() >= 21 && std::all_of(line.begin(), line.begin() + 4, text::is_ascii_digit)) {
            const size_t stamp_end = line.substr(0, 32 + 1).find("Z ");
            if (stamp_end != std::string_view::npos && stamp_end < 32)
                line.remove_prefix(stamp_end + 2);
        }
        text.append(line);
        text.push_back('\n');
    }
    return text;
}

GitHubWorker github_worker_new(std::filesystem::path checkout, std::chrono::milliseconds base_interval, bool manual,
                               const ProcessRunner& runner, GitReportSink sink)
{
    GitHubWorker worker;
    worker.checkout = std::move(checkout);
    worker.base_interval = base_interval;
    worker.current_interval = base_interval;
    worker.manual = manual;
    worker.runner = &runner;
    worker.report_sink = std::move(sink);
    worker.gh_missing = !runner.program_on_path("gh");
    return worker;
}

bool github_poll(GitHubWorker& worker)
{
    // Cleared first, so a path that sets no new time stops the polling instead of firing again on
    // a past deadline.
    worker.next_poll.reset();
    if (!worker.branch) {
        // Without a branch gh is not run, but a watch keeps its rhythm.
        if (worker.watch_interval)
            worker.next_poll = worker.now() + *worker.watch_interval;
        return report(worker, GhNoPullRequest{PrNoBranch{}});
    }
    const std::vector<std::string> args = gh_pr_query_args(PrByBranch{*worker.branch});
    const GhRun ran = gh_run(worker, args);
    if (!ran.ok)
        return poll_failed(worker, gh_error_text(ran.err));
    PrAnswer answer = pr_answer_decode(ran.out);
    if (auto* failure = std::get_if<PrAnswerFailure>(&answer))
        return poll_failed(worker, std::move(failure->text));
    worker.failures = 0;
    if (std::holds_alternative<NoPullRequest>(answer))
        return report(worker, GhNoPullRequest{PrByBranch{*worker.branch}});

    PullRequestStatus& status = std::get<PullRequestStatus>(answer);
    size_t pending = 0;
    size_t counted = 0;
    for (const PullRequestCheck& check : status.checks) {
        pending += check.state == CheckState::Pending;
        counted += check.state != CheckState::Skipped;
    }
    // Settled means that at least one check was not skipped and that the answer is about the
    // pushed commit. For an unknown head on either side the commit test passes.
    const bool settled = counted > 0
                         && (!worker.expected_head || status.head_commit.empty()
                             || status.head_commit == *worker.expected_head);
    bool grace_active = false;
    if (settled) {
        worker.grace = 0;
    } else {
        // Read before the decrement, so a grace of 3 covers three unsettled polls (3, 2, 1) and
        // the fourth gets none. Without it, a poll just after a push could see no checks yet and
        // stop.
        grace_active = worker.grace > 0;
        if (worker.grace > 0)
            --worker.grace;
    }
    bool continues = false;
    if (worker.watch_interval) {
        worker.next_poll = worker.now() + *worker.watch_interval;
        continues = true;
    } else if ((pending > 0 || grace_active) && worker.base_interval.count() != 0 && !worker.manual) {
        // Uses the current wait, then doubles it for next time: a 20-second base gives 20, 40, 80,
        // 160 and then 300 seconds. A base of 0 or manual mode never gets here.
        worker.next_poll = worker.now() + worker.current_interval;
        worker.current_interval = std::min(worker.current_interval * 2, MAX_INTERVAL);
        continues = true;
    } else {
        // Nothing left to wait for: no poll is set, and the next round starts from the base wait.
        worker.current_interval = worker.base_interval;
    }
    status.polls_continue = continues;
    return report(worker, GhPullRequest{std::move(status)});
}

bool github_command_handle(GitHubWorker& worker, GitHubCommand command)
{
    if (worker.gh_missing)
        return handle_missing(worker, command);
    return std::visit(
        ShipVisit{
            [&](GhSetBranch& c) {
                worker.branch = std::move(c.branch);
                reset_schedule(worker);
                // In manual mode the new branch is only stored; a refresh or a watch polls it
                // later.
                return worker.manual ? true : github_poll(worker);
            },
            [&](GhPushed& c) {
                if (worker.manual)
                    return true;
                // The reset makes checks of the new commit start at the short wait again. Grace
                // and expected head must be set before the poll, which reads both.
                reset_schedule(worker);
                worker.grace = PUSH_GRACE;
                worker.expected_head = std::move(c.head);
                return github_poll(worker);
            },
            [&](GhRefresh& c) {
                // A look-up by number must not disturb the branch's schedule, so it returns before
                // the reset.
                if (c.number)
                    return look_up_number(worker, *c.number);
                reset_schedule(worker);
                return github_poll(worker);
            },
            [&](GhFailedLog& c) { return failed_log(worker, c); },
            [&](GhShip& c) { return ship(worker, c.action); },
            [&](GhWatch& c) {
                worker.watch_interval = c.period;
                // Ending a watch also drops its pending poll; nothing polls again until another
                // command asks.
                if (!c.period) {
                    worker.next_poll.reset();
                    return true;
                }
                reset_schedule(worker);
                return github_poll(worker);
            },
        },
        command);
}

void github_worker_run(GitHubWorker worker, GitQueueReceiver<GitHubCommand> commands)
{
    // Tells the UI at the start, before any command arrives, that gh is missing.
    if (worker.gh_missing && !report(worker, GhMissing{}))
        return;
    for (;;) {
        std::optional<GitHubCommand> command;
        // With gh missing there is no deadline, so only commands or the queue's closing wake the
        // thread.
        const GitQueueWait waited = commands.wait(worker.gh_missing ? std::nullopt : worker.next_poll, command);
        if (waited == GitQueueWait::Closed)
            return;
        // `command` is empty after a timeout, so it is read only on the other branch. The poll
        // clears the passed deadline itself.
        const bool goes_on = waited == GitQueueWait::TimedOut ? github_poll(worker)
                                                               : github_command_handle(worker, std::move(*command));
        if (!goes_on)
            return;
    }
}

std::thread github_worker_start(GitHubWorker worker, GitQueueReceiver<GitHubCommand> commands)
{
    return std::thread([worker = std::move(worker), commands = std::move(commands)]() mutable {
        platform::set_current_thread_name("quarnel-gh");
        github_worker_run(std::move(worker), std::move(commands));
    });
}

} // namespace quarnel::tools::git
