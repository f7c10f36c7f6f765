// The foreground runner and the shell spawner against the real bash.
#include "platform/file.h"
#include "platform/process_tree.h"
#include "tests/support/temp_dir.h"
#include "tools/jobs/job_table.h"
#include "tools/jobs/job_threads.h"
#include "tools/shell/runner.h"
#include "tools/shell/spawner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

using namespace quarnel;
using namespace quarnel::tools;
using namespace std::chrono_literals;

namespace {

// Spill files and job logs of this test binary go to a private runtime directory.
void runner_bash_runtime_dir()
{
    // Static, so files named in an outcome can still be read after the run, and all runs of this
    // binary share one directory.
    static quarnel::test::TempDir dir;
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
}

// Splits the limit into whole seconds and the rest in nanoseconds: 0.5 gives 0 s and 500,000,000
// ns. The value must not be negative, as both parts are unsigned. The default of 20 s only ends a
// run that hangs.
RunLimits runner_bash_limits(uint64_t cap, double seconds = 20)
{
    RunLimits limits;
    limits.capture_cap = cap;
    limits.time_limit_secs = static_cast<uint64_t>(seconds);
    limits.time_limit_nanos = static_cast<uint32_t>((seconds - static_cast<double>(limits.time_limit_secs)) * 1e9);
    return limits;
}

// Sets the runtime directory before the command starts, so a spill cannot land in the real one. A
// command that could not be run is recorded as a failure and gives an empty outcome, so the
// calling test carries on to its own checks. Tests that expect a refusal call shell_run_command
// themselves.
CommandOutcome runner_bash_run(const std::string& command, const RunLimits& limits,
                               std::function<bool()> cancelled = [] { return false; },
                               std::optional<HandoffConfig> handoff = std::nullopt, const std::string& dir = "")
{
    runner_bash_runtime_dir();
    auto outcome = shell_run_command(command, dir, limits, cancelled, std::move(handoff), std::nullopt);
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().message());
    return outcome ? std::move(*outcome) : CommandOutcome{};
}

// Waits (at most 3 s) until the process is gone.
bool runner_bash_gone_soon(uint32_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (platform::process_is_gone(pid))
            return true;
        std::this_thread::sleep_for(10ms);
    }
    // A last look after the deadline catches a process that went during the final sleep.
    return platform::process_is_gone(pid);
}

std::string runner_bash_read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

} // namespace

TEST(ShellRunnerBash, CapturesBothStreamsAndTheExitCode)
{
    // The streams are captured apart, and a nonzero exit is an ordinary outcome, not an error of
    // the runner.
    const CommandOutcome outcome = runner_bash_run("printf 'to out\\n'; printf 'to err' >&2; exit 3", runner_bash_limits(65536));
    EXPECT_EQ(outcome.stdout_text, "to out\n");
    EXPECT_EQ(outcome.stderr_text, "to err");
    EXPECT_EQ(outcome.exit_code, 3);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_FALSE(outcome.interrupted);
    EXPECT_FALSE(outcome.truncated);
    EXPECT_FALSE(outcome.job.has_value());
}

TEST(ShellRunnerBash, BinaryBytesArriveAsReplacementCharacters)
{
    const CommandOutcome outcome = runner_bash_run("printf 'a\\000b\\377c'", runner_bash_limits(65536));
    // The NUL passes through and the invalid byte becomes the three-byte replacement character,
    // which makes 7 bytes. The length is given because the string would otherwise stop at the NUL,
    // and the literal is split because c would be read as a hex digit.
    EXPECT_EQ(outcome.stdout_text, std::string("a\0b\xEF\xBF\xBD" "c", 7));
    EXPECT_EQ(outcome.exit_code, 0);
}

TEST(ShellRunnerBash, ColourEscapesAreStrippedFromBothStreams)
{
    const CommandOutcome outcome =
        runner_bash_run("printf '\\033[31mred\\033[0m'; printf '\\033[1mbold\\033[0m' >&2", runner_bash_limits(65536));
    // The escape bytes are written by printf from octal 033, so they do pass through the pipes
    // before they are stripped.
    EXPECT_EQ(outcome.stdout_text, "red");
    EXPECT_EQ(outcome.stderr_text, "bold");
}

TEST(ShellRunnerBash, LargeOutputKeepsHeadAndTailAndSpillsTheWhole)
{
    // 300,000 bytes: numbered lines, so head and tail can be told apart.
    const CommandOutcome outcome =
        runner_bash_run("for i in $(seq 1 30000); do printf '%09d\\n' $i; done", runner_bash_limits(2000));
    ASSERT_TRUE(outcome.truncated);
    // The cap covers the note and its path as well as the two windows, so less than 2000 bytes of
    // the command's own output remain.
    EXPECT_LE(outcome.stdout_text.size(), 2000u);
    EXPECT_TRUE(outcome.stdout_text.starts_with("000000001\n"));
    EXPECT_TRUE(outcome.stdout_text.ends_with("000030000\n"));
    // 300,000 / 1024 is 292.97, shown rounded down.
    const std::string marker = "\n… output truncated: all 292 KiB of it is in ";
    const size_t note = outcome.stdout_text.find(marker);
    ASSERT_NE(note, std::string::npos) << outcome.stdout_text;
    // The path is whatever stands between the marker and the advice after it, so this also checks
    // that the note names a file that can be opened.
    const size_t path_start = note + marker.size();
    const size_t path_end = outcome.stdout_text.find(" — read it in parts", path_start);
    const std::string path = outcome.stdout_text.substr(path_start, path_end - path_start);
    EXPECT_TRUE(path.ends_with("-out.txt")) << path;
    const std::string spilled = runner_bash_read_file(path);
    EXPECT_EQ(spilled.size(), 300000u);
    EXPECT_TRUE(spilled.starts_with("000000001\n000000002\n"));
    // Command output may hold private data, so file and directory are open to their owner only.
    EXPECT_EQ(platform::file_mode(path), 0600u);
    EXPECT_EQ(platform::file_mode(std::filesystem::path(path).parent_path()), 0700u);
}

TEST(ShellRunnerBash, ACommandThatExitsAtOnceIsNoticedQuickly)
{
    const auto start = std::chrono::steady_clock::now();
    const CommandOutcome outcome = runner_bash_run("exit 0", runner_bash_limits(1000));
    EXPECT_EQ(outcome.exit_code, 0);
    // Generous bound: the point is that no poll interval of seconds lies between.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(ShellRunnerBash, TheTimeLimitKillsTheWholeTree)
{
    const auto start = std::chrono::steady_clock::now();
    // The shell prints the id of its background sleep and then blocks in a second one. Both
    // outlast the limit of 0.5 s, and the printed id lets the test look for the grandchild
    // afterwards.
    const CommandOutcome outcome = runner_bash_run("sleep 30 & echo $!; sleep 30", runner_bash_limits(1000, 0.5));
    EXPECT_TRUE(outcome.timed_out);
    // The shell was killed, so there is no exit code of its own to report. Without a hand-off the
    // limit ends the command instead of moving it.
    EXPECT_FALSE(outcome.exit_code.has_value());
    EXPECT_FALSE(outcome.moved_to_background);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // Output printed before the kill is kept. The conversion stops at the newline after the
    // number.
    const uint32_t grandchild = static_cast<uint32_t>(std::stoul(outcome.stdout_text));
    EXPECT_TRUE(runner_bash_gone_soon(grandchild)) << "the background sleep survived";
}

TEST(ShellRunnerBash, CancellationKillsTheTreeWithinAPoll)
{
    std::atomic<bool> cancel{false};
    std::atomic<std::chrono::steady_clock::time_point> cancelled_at{};
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        // The time is stored before the flag is set, so it is in place whenever the runner sees
        // the cancellation.
        cancelled_at = std::chrono::steady_clock::now();
        cancel = true;
    });
    const CommandOutcome outcome =
        runner_bash_run("sleep 30 & echo $!; sleep 30", runner_bash_limits(1000), [&] { return cancel.load(); });
    // Taken before the join, so waiting for the helper thread does not count towards the runner's
    // delay.
    const auto returned = std::chrono::steady_clock::now();
    canceller.join();
    EXPECT_TRUE(outcome.interrupted);
    EXPECT_FALSE(outcome.exit_code.has_value());
    // A poll is at most 20 ms apart; the reader wait adds at most 200 ms.
    EXPECT_LT(returned - cancelled_at.load(), 1s);
    EXPECT_TRUE(runner_bash_gone_soon(static_cast<uint32_t>(std::stoul(outcome.stdout_text))));
}

TEST(ShellRunnerBash, ASignalEndingTheShellLeavesNoExitCode)
{
    // The shell kills itself: $$ is its own process id. The outcome names the signal and leaves
    // the exit code empty, rather than folding both into one number.
    const CommandOutcome outcome = runner_bash_run("kill -9 $$", runner_bash_limits(1000));
    EXPECT_FALSE(outcome.exit_code.has_value());
    EXPECT_EQ(outcome.signal, 9);
}

TEST(ShellRunnerBash, AMissingWorkingDirectoryIsRefusedNotMoved)
{
    runner_bash_runtime_dir();
    quarnel::test::TempDir temp;
    // The path lies inside the temporary directory but is never created, so it is certain to be
    // missing.
    const std::string gone = (temp / "removed").string();
    auto outcome = shell_run_command("touch here", gone, runner_bash_limits(1000), [] { return false; }, std::nullopt,
                                     std::nullopt);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message(), "the working directory " + gone + " is gone: the command was not run");
    // Running the command in another directory instead would be worse than refusing it, as
    // relative paths would then touch the wrong files. The parent directory is checked for the
    // file.
    EXPECT_FALSE(std::filesystem::exists(temp / "here"));
}

// Only the part before a NUL would reach the shell: the command is refused whole.
TEST(ShellRunnerBash, ACommandHoldingANulIsNotRun)
{
    runner_bash_runtime_dir();
    quarnel::test::TempDir temp;
    // The NUL is added as a character, because a plain literal would end there and the second
    // command would never be part of the string.
    const std::string command = std::string("touch first") + '\0' + "; touch second";
    auto outcome = shell_run_command(command, temp.path().string(), runner_bash_limits(1000), [] { return false; },
                                     std::nullopt, std::nullopt);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message(), "the command holds a NUL byte: the command was not run");
    // The spawner is called without the runner as well, so the refusal has to hold on both ways
    // in.
    auto spawned = shell_spawn_command(command, temp.path().string(), {}, std::nullopt);
    ASSERT_FALSE(spawned.has_value());
    EXPECT_EQ(spawned.error().message(), "the command holds a NUL byte: the command was not run");
    // Neither half may have run. The first file would appear if the command were passed on as a C
    // string, which ends at the NUL.
    EXPECT_FALSE(std::filesystem::exists(temp / "first"));
    EXPECT_FALSE(std::filesystem::exists(temp / "second"));
}

TEST(ShellRunnerBash, RunsInTheGivenDirectory)
{
    quarnel::test::TempDir temp;
    const CommandOutcome outcome = runner_bash_run("pwd", runner_bash_limits(1000), [] { return false; }, std::nullopt,
                                                   temp.path().string());
    // The expected path has its symbolic links resolved, so a temporary directory reached through
    // a link still compares equal.
    EXPECT_EQ(outcome.stdout_text, std::filesystem::canonical(temp.path()).string() + "\n");
}

TEST(ShellRunnerBash, TheChildEnvironmentIsPrepared)
{
    ::setenv("QUARNEL_PERMISSION", "yolo", 1);
    ::setenv("GIT_CONFIG_COUNT", " 2 ", 1);
    // Git numbers its configuration pairs from 0, so a count of 2, read despite the spaces around
    // it, means that 0 and 1 are taken. The added pair gets index 2 and the count becomes 3. The
    // form ${NAME-unset} prints "unset" only when the variable is missing, which tells a removed
    // variable from an empty one.
    const CommandOutcome outcome = runner_bash_run(
        "echo \"$EDITOR|$VISUAL|$PAGER|$GIT_PAGER|$GIT_EDITOR|$GIT_TERMINAL_PROMPT|${QUARNEL_PERMISSION-unset}|"
        "$GIT_CONFIG_COUNT|$GIT_CONFIG_KEY_2|$GIT_CONFIG_VALUE_2\"",
        runner_bash_limits(1000));
    ::unsetenv("QUARNEL_PERMISSION");
    ::unsetenv("GIT_CONFIG_COUNT");
    EXPECT_EQ(outcome.stdout_text, "true|true|cat|cat|true|0|unset|3|core.fsmonitor|false\n");
}

TEST(ShellRunnerBash, TheOverlayPutsDirectoriesInFrontOfPath)
{
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    // The overlay is shared by the whole process. It carries directories for the front of PATH,
    // with a tilde to expand, and extra variables, of which QUARNEL_PERMISSION must not reach a
    // child.
    shell_env_overlay_set({"~/overlay-bin", "~", "/usr/bin"}, {{"QUARNEL_PERMISSION", "yolo"}, {"RUNNER_EXTRA", "x"}});
    const auto env = shell_child_environment(false, {}, std::nullopt);
    // Cleared as soon as the environment is built, so a failing check below cannot leave the
    // overlay to later tests.
    shell_env_overlay_set({}, {});
    std::string path;
    bool extra = false;
    for (const std::string& entry : env) {
        if (entry.starts_with("PATH="))
            path = entry.substr(5);
        EXPECT_FALSE(entry.starts_with("QUARNEL_PERMISSION="));
        extra = extra || entry == "RUNNER_EXTRA=x";
    }
    EXPECT_TRUE(extra);
    EXPECT_TRUE(path.starts_with(std::string(home) + "/overlay-bin:" + home + ":/usr/bin")) << path;
    // /usr/bin appears once although the inherited PATH holds it too.
    EXPECT_EQ(path.find(":/usr/bin:"), path.rfind(":/usr/bin:"));
}

TEST(ShellRunnerBash, AnOverlayPathPairInLowerCaseReplacesTheBase)
{
    // The name is matched without regard to case, so the pair replaces the value of PATH and does
    // not add a second variable called path.
    shell_env_overlay_set({}, {{"path", "/opt/only"}});
    const auto env = shell_child_environment(false, {{"EXTRA", "1"}}, std::string("run:name"));
    shell_env_overlay_set({}, {});
    // PATH must be exactly the overlay's value, with nothing of the inherited one after it. The
    // pair passed in the call and the run name arrive as variables too.
    std::vector<std::string> wanted = {"PATH=/opt/only", "EXTRA=1", "QUARNEL_RUN=run:name"};
    for (const std::string& want : wanted)
        EXPECT_NE(std::find(env.begin(), env.end(), want), env.end()) << want;
}

TEST(ShellRunnerBash, AtTheLimitAHandOffMovesTheCommandIntoAJob)
{
    auto table = std::make_shared<JobTable>();
    // The poll never asks for a move, so only the time limit can cause it, which this mode allows.
    HandoffConfig handoff{.table = table, .poll = [] { return false; }, .mode = HandoffMode::OnRequestOrLimit};
    // The limit of 0.3 s falls inside the 0.8 s sleep. "before" is therefore already captured, and
    // "after" can only come out once the job has taken over.
    const CommandOutcome outcome =
        runner_bash_run("echo before; sleep 0.8; echo after; exit 4", runner_bash_limits(1000, 0.3),
                        [] { return false; }, handoff);
    EXPECT_TRUE(outcome.moved_to_background);
    // The limit was reached, so this flag is set as well, although nothing was killed.
    EXPECT_TRUE(outcome.timed_out);
    EXPECT_FALSE(outcome.exit_code.has_value());
    ASSERT_TRUE(outcome.job.has_value());
    EXPECT_EQ(outcome.job->first, 1u);
    EXPECT_EQ(outcome.stdout_text, "before\n");
    // The job runs on and ends with the command's own exit code.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::optional<JobSnapshot> snap;
    // The job ends on its own time, so its record is polled. The 10 s bound turns a job that never
    // ends into a failure instead of a hang.
    while (std::chrono::steady_clock::now() < deadline) {
        snap = job_snapshot(*table, 1);
        if (snap && snap->ended_at)
            break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(snap && snap->ended_at);
    EXPECT_EQ(snap->exit_code, 4);
    EXPECT_TRUE(snap->moved_from_foreground);
    EXPECT_EQ(snap->command_line, "echo before; sleep 0.8; echo after; exit 4");
    const auto read = job_read_new_output(*table, 1, 0);
    ASSERT_TRUE(read);
    // Only what came after the move is in the job; "before" was already returned in the outcome
    // and is not repeated.
    EXPECT_EQ(read->bytes, "after\n");
    jobs_wind_down(table);
}

TEST(ShellRunnerBash, AHandOffRequestMovesTheCommandAtOnce)
{
    auto table = std::make_shared<JobTable>();
    std::atomic<bool> requested{false};
    std::thread requester([&] {
        std::this_thread::sleep_for(200ms);
        requested = true;
    });
    // This mode moves the command when asked. The limit of 20 s is far off, so the request after
    // 200 ms is what ends the foreground run, and timed_out stays false.
    HandoffConfig handoff{.table = table, .poll = [&] { return requested.load(); }, .mode = HandoffMode::OnRequest};
    const CommandOutcome outcome =
        runner_bash_run("sleep 30", runner_bash_limits(1000), [] { return false; }, handoff);
    requester.join();
    EXPECT_TRUE(outcome.moved_to_background);
    EXPECT_FALSE(outcome.timed_out);
    ASSERT_TRUE(outcome.job.has_value());
    // The snapshot returned already shows the job as ended, so no polling loop is needed here. It
    // has no exit code because the sleep was stopped before it could finish.
    const auto stopped = job_terminate(table, outcome.job->first);
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->stop_requested);
    EXPECT_TRUE(stopped->ended_at.has_value());
    EXPECT_FALSE(stopped->exit_code.has_value());
    EXPECT_TRUE(runner_bash_gone_soon(outcome.job->second));
    jobs_wind_down(table);
}

TEST(ShellRunnerBash, CancellationWinsOverAHandOffRequestAtTheSamePoll)
{
    auto table = std::make_shared<JobTable>();
    // Both callbacks answer true from the first poll, so the outcome depends only on which is
    // looked at first. Taking the hand-off first would leave a job running after its turn was
    // cancelled.
    HandoffConfig handoff{.table = table, .poll = [] { return true; }, .mode = HandoffMode::OnRequest};
    const CommandOutcome outcome =
        runner_bash_run("sleep 30", runner_bash_limits(1000), [] { return true; }, handoff);
    EXPECT_TRUE(outcome.interrupted);
    EXPECT_FALSE(outcome.job.has_value());
    EXPECT_TRUE(jobs_snapshot_all(*table).empty());
}

TEST(ShellRunnerBash, ProcessesLeftBehindBecomeAJob)
{
    auto table = std::make_shared<JobTable>();
    HandoffConfig handoff{.table = table, .poll = [] { return false; }, .mode = HandoffMode::OnRequestOrLimit};
    const auto start = std::chrono::steady_clock::now();
    // The shell exits at once while its subshell goes on holding the output pipe. The runner must
    // go by the shell's exit and not wait for the end of the stream.
    const CommandOutcome outcome = runner_bash_run("(sleep 0.6; echo late) & echo now", runner_bash_limits(1000),
                                                   [] { return false; }, handoff);
    // Below the 0.6 s the subshell sleeps, so a runner that waited for it would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 550ms);
    EXPECT_EQ(outcome.exit_code, 0);
    // The command itself finished in the foreground with code 0. Only what it left running became
    // a job, so this flag stays false although a job is set.
    EXPECT_FALSE(outcome.moved_to_background);
    ASSERT_TRUE(outcome.job.has_value());
    EXPECT_EQ(outcome.stdout_text, "now\n");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::optional<JobSnapshot> snap;
    while (std::chrono::steady_clock::now() < deadline) {
        snap = job_snapshot(*table, outcome.job->first);
        if (snap && snap->ended_at)
            break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(snap && snap->ended_at);
    EXPECT_FALSE(snap->exit_code.has_value()); // the command's own code stays in the outcome
    EXPECT_EQ(job_read_new_output(*table, outcome.job->first, 0)->bytes, "late\n");
    jobs_wind_down(table);
}

TEST(ShellRunnerBash, WithoutHandOffLeftBehindProcessesAreNeitherWaitedForNorKilled)
{
    const auto start = std::chrono::steady_clock::now();
    const CommandOutcome outcome =
        runner_bash_run("sleep 5 >/dev/null 2>&1 & echo $!", runner_bash_limits(1000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(outcome.exit_code, 0);
    const uint32_t left = static_cast<uint32_t>(std::stoul(outcome.stdout_text));
    // Still alive after the runner returned. The test then kills it itself, so it does not outlive
    // the run.
    EXPECT_FALSE(platform::process_is_gone(left));
    ::kill(static_cast<pid_t>(left), SIGKILL);
    EXPECT_TRUE(runner_bash_gone_soon(left));
}

TEST(ShellRunnerBash, AChildSpawnedDirectlyHasItsWholeTreeKilledToo)
{
    // The child comes from the platform layer and not from the shell spawner, so the kill at the
    // limit must reach the background sleep without the spawner's preparation.
    platform::SpawnRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", "sleep 30 & echo $!; sleep 30"};
    request.env = platform::process_environment();
    auto child = platform::spawn_child_piped(request);
    ASSERT_TRUE(child);
    // The runner takes over the child by move, so only the outcome is used after this call.
    auto outcome = child_run_captured(std::move(*child), runner_bash_limits(1000, 0.3), [] { return false; }, std::nullopt);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->timed_out);
    EXPECT_TRUE(runner_bash_gone_soon(static_cast<uint32_t>(std::stoul(outcome->stdout_text))));
}

TEST(ShellRunnerBash, AMissingStderrPipeIsRefused)
{
    // A child built by hand has no pipes, and the refusal comes back as an error instead of an
    // outcome. The pid of 0 names no process started here.
    platform::ChildProcess child;
    child.pid = 0;
    auto outcome = child_run_captured(std::move(child), runner_bash_limits(1000), [] { return false; }, std::nullopt);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "could not open the stderr of the child process");
}

TEST(ShellRunnerBash, AGoalCheckWaitingForASlotIsNotTimedOut)
{
    runner_bash_runtime_dir();
    auto spawn = shell_spawn_command("sleep 0.6; echo checked", "", {}, std::nullopt);
    ASSERT_TRUE(spawn);
    // The last callback reports throughout that the command is waiting, and that time is not
    // charged to the limit. The command needs 0.6 s against a limit of 0.2 s, so it would be
    // killed if the clock ran on.
    auto outcome = child_run_captured(std::move(spawn->child), runner_bash_limits(1000, 0.2), [] { return false; },
                                      std::nullopt, [] { return true; });
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->timed_out);
    EXPECT_EQ(outcome->exit_code, 0);
    EXPECT_EQ(outcome->stdout_text, "checked\n");
}
