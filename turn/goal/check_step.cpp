/*
 * Runs a shell command until it ends, times out or is cancelled, and condenses the outcome into
 * exit state, output tail, times and a fingerprint. A status file links the two sides: its path
 * goes into the command's environment, and the runner's pause callback polls it to learn whether
 * the command waits for the build slot. The watcher is shared by that callback and the time sums
 * at the end, so the file is made before the spawn and removed after the runner returns. Without a
 * usable status directory the command still runs, but no waiting is seen.
 */
#include "turn/goal/check_step.h"

#include "agent/goals/check_output.h"
#include "agent/goals/failure_fingerprint.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "platform/process_tree.h"
#include "tools/jobs/job_table.h"
#include "tools/shell/spawner.h"
#include "turn/worker_closures.h"
#include "text/white_space.h"

#include <array>
#include <atomic>
#include <thread>

namespace quarnel::turn {

namespace {

using Clock = std::chrono::steady_clock;

// A variable that is set but empty counts as unset; otherwise an empty value would give the
// relative path `quarnel`, which depends on the current directory.
std::optional<std::filesystem::path> data_dir()
{
    if (std::optional<std::string> xdg = platform::env_var("XDG_DATA_HOME"); xdg && !xdg->empty())
        return std::filesystem::path(*xdg) / "quarnel";
    if (std::optional<std::string> local = platform::env_var("LOCALAPPDATA"); local && !local->empty())
        return std::filesystem::path(*local) / "quarnel";
    if (std::optional<std::string> home = platform::env_var("HOME"); home && !home->empty())
        return std::filesystem::path(*home) / ".local" / "share" / "quarnel";
    return std::nullopt;
}

// Entries a day old are left from processes that ended without removing them; the times are
// the entries' own, so a link is never followed.
void sweep_status_dir(const std::filesystem::path& dir)
{
    const int64_t now = platform::wall_clock_ns();
    // Names are collected first and removed after the listing, so the directory does not change
    // while it is being read.
    std::vector<std::string> stale;
    (void)platform::list_directory(dir, 100000, [&](const platform::DirEntry& entry) {
        // An entry dated in the future gives a negative age and is kept.
        if (now - entry.modified_ns > STEP_STATUS_STALE_NS)
            stale.push_back(entry.name);
        return true;
    });
    for (const std::string& name : stale)
        (void)platform::remove_file(dir / name);
}

// The name joins the process id and the nanoseconds within the current second: process 4120 at
// 7,000,000,250 ns gives `4120-250.status`. If the file can't be made, the step goes on without a
// watcher.
std::optional<std::filesystem::path> status_file_create(const std::filesystem::path& dir)
{
    const int64_t now = platform::wall_clock_ns();
    const int64_t nanos = now < 0 ? 0 : now % 1'000'000'000;
    const std::filesystem::path path =
        dir / (std::to_string(platform::process_id()) + "-" + std::to_string(nanos) + ".status");
    Result<platform::Fd> file = platform::create_new_file(path, 0600);
    if (!file)
        return std::nullopt;
    return path;
}

// One read of at most 256 bytes is enough, since the poll looks only at how the text begins. A
// failure gives an empty string, which the poll takes as not waiting.
std::string read_small(const std::filesystem::path& path)
{
    Result<platform::Fd> file = platform::open_read_only_no_follow(path);
    if (!file)
        return {};
    std::array<char, 256> buffer;
    Result<size_t> got = platform::read_some(file->get(), buffer);
    if (!got)
        return {};
    return std::string(buffer.data(), *got);
}

// Error output of white space alone is dropped. Otherwise it follows the standard output on a line
// of its own: `ok` and `warn` give `ok`, a line break, `warn`.
std::string merged_output(const std::string& out, const std::string& err)
{
    std::string text = out;
    if (!text::trim_unicode_white_space(err).empty()) {
        if (!text.empty() && !text.ends_with('\n'))
            text += '\n';
        text += err;
    }
    return text;
}

// Fractions of a millisecond are cut off, so 999,999 ns gives 0. Spans beyond 4,294,967,295 ms,
// about 49 days, stay at that value instead of wrapping.
uint32_t saturated_ms(std::chrono::nanoseconds span)
{
    if (span.count() <= 0)
        return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
    return ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

} // namespace

std::optional<std::filesystem::path> build_window_dir()
{
    std::optional<std::filesystem::path> dir = data_dir();
    if (!dir)
        return std::nullopt;
    return *dir / "goal-status";
}

bool step_status_poll(StepStatusWatcher& watcher)
{
    const Clock::time_point now = Clock::now();
    // The first poll reads at once. Between reads the last answer stands, so frequent polls cost
    // no file access.
    if (!watcher.last_read || now - *watcher.last_read >= std::chrono::milliseconds(200)) {
        watcher.last_read = now;
        const std::string content = read_small(watcher.path);
        watcher.waiting = text::trim_unicode_white_space_start(content).starts_with("waiting for slot");
    }
    // Only changes of state touch the times: a wait first seen at 1.0 s and found over at 3.2 s
    // adds 2.2 s to `waited`. A wait still open is not in `waited` yet; the caller adds it.
    if (watcher.waiting && !watcher.wait_started) {
        watcher.wait_started = now;
    } else if (!watcher.waiting && watcher.wait_started) {
        watcher.waited += now - *watcher.wait_started;
        watcher.wait_started.reset();
    }
    return watcher.waiting;
}

agent::CommandRun run_check_step(std::string_view command, const std::filesystem::path& cwd,
                                 std::chrono::milliseconds limit, const ai::http::SharedFlag& stop)
{
    return run_check_step_in(command, cwd, limit, stop, build_window_dir());
}

agent::CommandRun run_check_step_in(std::string_view command, const std::filesystem::path& cwd,
                                    std::chrono::milliseconds limit, const ai::http::SharedFlag& stop,
                                    const std::optional<std::filesystem::path>& status_dir)
{
    std::optional<std::filesystem::path> dir = status_dir;
    // A directory that can't be made costs only the watching; the check itself goes on.
    if (dir && !platform::create_directories(*dir, 0700))
        dir.reset();
    std::optional<StepStatusWatcher> watcher;
    std::vector<tools::EnvPair> env;
    if (dir) {
        sweep_status_dir(*dir);
        if (std::optional<std::filesystem::path> file = status_file_create(*dir)) {
            watcher.emplace();
            watcher->path = *file;
            env.emplace_back("QUARNEL_STEP_STATUS", file->string());
        }
    }
    const Clock::time_point start = Clock::now();
    const std::string rewritten = agent::check_command_with_wait(command);
    // The spawn and the runner below must be given this same job name.
    const std::string job = tools::qualify_name_with_process_tag("c/" + std::to_string(tools::job_counter_next()));

    agent::CommandRun run;
    std::string text;
    Result<tools::ShellSpawn> spawned = tools::shell_spawn_command(rewritten, cwd.string(), env, job);
    if (!spawned) {
        text = "the check did not start: " + spawned.error().message();
    } else {
        tools::RunLimits limits;
        // A limit of 90,500 ms becomes 90 s and 500,000,000 ns. It must not be negative, as both
        // parts are cast to unsigned types.
        limits.time_limit_secs = static_cast<uint64_t>(limit.count() / 1000);
        limits.time_limit_nanos = static_cast<uint32_t>(limit.count() % 1000) * 1'000'000;
        limits.capture_cap = CHECK_OUTPUT_CAP;
        const std::function<bool()> cancelled = turn_stopped_check(stop);
        // Holds the watcher by reference, so the poll updates the very object whose times are
        // summed below.
        const std::function<bool()> paused = [&watcher] { return watcher && step_status_poll(*watcher); };
        // Copied before the child is moved into the runner, because the group is still needed
        // afterwards to end what is left of it.
        const uint32_t group = spawned->child.pid;
        Result<tools::CommandOutcome> ran =
            tools::child_run_captured(std::move(spawned->child), limits, cancelled, std::nullopt, paused, job);
        if (!ran) {
            text = "the check did not start: " + ran.error().message();
        } else {
            text = merged_output(ran->stdout_text, ran->stderr_text);
            run.exit_code = ran->exit_code;
            run.cancelled = ran->interrupted;
            run.timed_out = ran->timed_out;
            // The runner ends the leader; what the command left running in its group goes too.
            if (run.cancelled || run.timed_out) {
                platform::assign_process_to_kill_job(group);
                platform::kill_process_tree_by_pid(group);
                platform::release_process_job_object(group);
            }
        }
    }
    if (watcher)
        (void)platform::remove_file(watcher->path);
    std::chrono::nanoseconds waited{0};
    if (watcher) {
        waited = watcher->waited;
        // A command that ended or was killed while waiting leaves its wait open; that last stretch
        // is added here.
        if (watcher->wait_started)
            waited += Clock::now() - *watcher->wait_started;
    }
    run.waited_ms = saturated_ms(waited);
    // With 95 s in all and 60 s of waiting, `waited_ms` is 60,000 and `run_ms` about 35,000. The
    // start was taken before the spawn, so starting up counts as running.
    run.run_ms = saturated_ms(Clock::now() - start - waited);
    // Cut before the fingerprint is made, so the tests below see only the kept tail.
    run.text = std::string(agent::text_tail(text, CHECK_TAIL_LINES, CHECK_TAIL_BYTES));
    // The timeout comes first and uses a fixed text without an exit code, so two timeouts match
    // however far their output got. A held build window likewise replaces the varying output with
    // a fixed text, but keeps the exit code.
    if (run.timed_out)
        run.fingerprint = agent::failure_fingerprint(std::nullopt, "timed out");
    else if (agent::window_held_in_output(run.text))
        run.fingerprint = agent::failure_fingerprint(run.exit_code, "the build window is held");
    else
        run.fingerprint = agent::failure_fingerprint(run.exit_code, run.text);
    return run;
}

// A pause of 250 ms runs as 100, 100 and 50 ms with a look at the flag after each, so a cancel is
// noticed within about one slice. A null flag can't cancel.
bool sleep_unless_cancelled(const ai::http::SharedFlag& stop, std::chrono::milliseconds duration, const SliceSleep& sleep)
{
    std::chrono::milliseconds left = duration;
    while (left.count() > 0) {
        const std::chrono::milliseconds slice = std::min(left, std::chrono::milliseconds(100));
        if (sleep)
            sleep(slice);
        else
            std::this_thread::sleep_for(slice);
        left -= slice;
        if (stop && stop->load())
            return false;
    }
    // Also covers a duration of zero or less, where the loop never looked at the flag.
    return !(stop && stop->load());
}

} // namespace quarnel::turn
