// Job readers, end watchers, stops and the wind-down, with jobs run by the real bash.
#include "platform/file.h"
#include "platform/process_tree.h"
#include "tests/support/temp_dir.h"
#include "tools/jobs/job_handoff.h"
#include "tools/jobs/job_table.h"
#include "tools/jobs/job_threads.h"
#include "tools/shell/spawner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace quarnel;
using namespace quarnel::tools;
using namespace std::chrono_literals;

namespace {

void job_threads_test_runtime_dir()
{
    // Lives until the process exits, so logs of every test here have a directory to go to.
    static quarnel::test::TempDir dir;
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
}

// Starts a command as a job the way the job tools do: spawn, register, readers, end watcher.
JobSink job_threads_test_start(const std::shared_ptr<JobTable>& table, const std::string& command)
{
    // Must come before job_register, which places the log under this directory.
    job_threads_test_runtime_dir();
    auto spawn = shell_spawn_command(command, "", {}, std::nullopt);
    EXPECT_TRUE(spawn.has_value());
    const uint32_t id = job_next_id(*table);
    // Registered before the readers start, since they deliver the output through this sink.
    JobSink sink = job_register(table, id, command, spawn->child.pid, false, std::nullopt);
    ReaderThreads readers;
    // Each stream has its own reader, which takes over the pipe; both feed the same job, so stdout
    // and stderr end up in one output.
    readers.push_back(job_reader_start(sink, std::move(spawn->child.stdout_pipe)));
    readers.push_back(job_reader_start(sink, std::move(spawn->child.stderr_pipe)));
    // The watcher takes the child and both reader threads, so nothing is left here to wait for or
    // join.
    job_end_watch_start(sink, std::move(spawn->child), std::move(readers));
    return sink;
}

// Returns the latest snapshot even when the time runs out, so callers have to check ended_at. An
// unknown id gives nullopt at once.
std::optional<JobSnapshot> job_threads_test_wait_end(JobTable& table, uint32_t id, std::chrono::milliseconds most)
{
    const auto deadline = std::chrono::steady_clock::now() + most;
    for (;;) {
        auto snap = job_snapshot(table, id);
        if (!snap || snap->ended_at || std::chrono::steady_clock::now() >= deadline)
            return snap;
        std::this_thread::sleep_for(10ms);
    }
}

bool job_threads_test_live_pipes_empty(JobTable& table, uint32_t id, std::chrono::milliseconds most)
{
    const auto deadline = std::chrono::steady_clock::now() + most;
    for (;;) {
        {
            // Held for one look only and released before the sleep, so that the readers can get at
            // the record in between.
            std::lock_guard guard(table.lock);
            for (const JobRecord& record : table.records)
                if (record.id == id && record.live_pipes.empty())
                    return true;
        }
        // An id that is not in the table also ends here, as false after the full wait.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
}

} // namespace

TEST(JobThreadsBash, AJobIsReadIncrementallyAndEndsWithItsExitCode)
{
    auto table = std::make_shared<JobTable>();
    // The pause keeps the two lines apart, so the loop below can collect the first before the
    // second exists.
    const JobSink sink = job_threads_test_start(table, "echo one; sleep 0.4; echo two >&2; exit 6");
    EXPECT_EQ(sink.id, 1u);
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (seen.find("one\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        // Each read returns only what is new, so the pieces are joined until the whole line has
        // come.
        seen += job_read_new_output(*table, 1, 0)->bytes;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(seen, "one\n");
    const auto snap = job_threads_test_wait_end(*table, 1, 10s);
    ASSERT_TRUE(snap && snap->ended_at);
    EXPECT_EQ(snap->exit_code, 6);
    // The last output must already be in the table once the end is visible. This line was written
    // to stderr and is read the same way.
    EXPECT_EQ(job_read_new_output(*table, 1, 0)->bytes, "two\n");
    EXPECT_TRUE(job_threads_test_live_pipes_empty(*table, 1, 2s));
    jobs_wind_down(table);
}

TEST(JobThreadsBash, ARootThatExitsKeepsTheJobRunningWhileItsChildLives)
{
    auto table = std::make_shared<JobTable>();
    // bash exits with 3 at once while the background subshell still holds the output pipes.
    job_threads_test_start(table, "(sleep 0.8; echo child-done) & exit 3");
    // By now the root is gone and the child has about half a second left, so a job ended by its
    // root alone would be caught.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(job_snapshot(*table, 1)->ended_at.has_value());
    const auto snap = job_threads_test_wait_end(*table, 1, 10s);
    ASSERT_TRUE(snap && snap->ended_at);
    // The code is that of the root, kept until the rest of the tree is done, and not that of the
    // child that finished last.
    EXPECT_EQ(snap->exit_code, 3);
    EXPECT_EQ(job_read_new_output(*table, 1, 0)->bytes, "child-done\n");
    jobs_wind_down(table);
}

// Which end leaves the exit code unknown rather than told by a signal: only a watcher with no root
// to wait for (a command's leftovers, whose root the command's run already reaped; an adopted job
// whose root is not in the adopted list).
TEST(JobThreadsBash, AnEndWithNoRootToWaitForLeavesTheExitCodeUnknown)
{
    // How the watcher gets at the root: as a child it owns, as a listed adopted process, or not at
    // all.
    enum class Root { Owned, ReapedBefore, Adopted, AdoptedButNotListed };
    struct Case {
        std::string command;
        Root root;
        std::optional<int32_t> code;
        bool code_unknown;
    };
    // A root killed by a signal has no exit code, yet the code is not unknown, because the watcher
    // saw how it ended. In the two unknown cases the background sleep keeps the job running after
    // its root has been reaped.
    const Case cases[] = {
        {"exit 4", Root::Owned, 4, false},
        {"kill -TERM $$", Root::Owned, std::nullopt, false},
        {"(sleep 0.3) & exit 0", Root::ReapedBefore, std::nullopt, true},
        {"sleep 0.2; exit 7", Root::Adopted, 7, false},
        {"(sleep 0.3) & exit 0", Root::AdoptedButNotListed, std::nullopt, true},
    };
    job_threads_test_runtime_dir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        auto table = std::make_shared<JobTable>();
        auto spawn = shell_spawn_command(c.command, "", {}, std::nullopt);
        ASSERT_TRUE(spawn.has_value());
        const uint32_t pid = spawn->child.pid;
        const JobSink sink = job_register(table, job_next_id(*table), c.command, pid, false, std::nullopt);
        ReaderThreads readers;
        readers.push_back(job_reader_start(sink, std::move(spawn->child.stdout_pipe)));
        readers.push_back(job_reader_start(sink, std::move(spawn->child.stderr_pipe)));
        // Reaps the root here, so its status is used up before the watcher starts.
        if (c.root == Root::ReapedBefore || c.root == Root::AdoptedButNotListed) {
            ASSERT_TRUE(platform::child_wait(pid).has_value());
        }
        // Listing the pid is what lets the watcher wait for an adopted root and learn its 7.
        if (c.root == Root::Adopted)
            adopted_process_add(pid);
        // Stays empty unless the root is owned; the watcher then has only the sink and the readers
        // to go by.
        std::optional<platform::ChildProcess> child;
        if (c.root == Root::Owned)
            child = std::move(spawn->child);
        // Both adopted cases pass the same flag and differ only in whether the pid was listed.
        const bool adopted = c.root == Root::Adopted || c.root == Root::AdoptedButNotListed;
        job_end_watch_start(sink, std::move(child), std::move(readers), adopted);
        const auto snap = job_threads_test_wait_end(*table, sink.id, 10s);
        ASSERT_TRUE(snap && snap->ended_at);
        EXPECT_EQ(snap->exit_code, c.code);
        EXPECT_EQ(snap->exit_code_unknown, c.code_unknown);
        jobs_wind_down(table);
    }
}

TEST(JobThreadsBash, StoppingKillsTheTreeOnceAndAnEndedJobIsLeftAlone)
{
    auto table = std::make_shared<JobTable>();
    // Prints the pid of the background sleep, so the test can later check a process that is not
    // the root.
    const JobSink sink = job_threads_test_start(table, "sleep 30 & echo $!; sleep 30");
    std::string grandchild;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits for the newline, since a pid read before it could be cut short.
    while (grandchild.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        grandchild += job_read_new_output(*table, 1, 0)->bytes;
        std::this_thread::sleep_for(10ms);
    }
    // A plain int is enough: it is read only after both stopping calls have returned and the
    // thread is joined.
    int hook_calls = 0;
    {
        std::lock_guard guard(table->lock);
        table->records[0].stop_hook = std::make_shared<std::function<void()>>([&] { ++hook_calls; });
    }
    std::optional<JobSnapshot> a, b;
    // Two stops run against each other; both must return a snapshot, but only one may run the
    // hook.
    std::thread other([&] { b = job_terminate(table, 1); });
    a = job_terminate(table, 1);
    other.join();
    EXPECT_EQ(hook_calls, 1);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->stop_requested);
    const auto ended = job_threads_test_wait_end(*table, 1, 5s);
    ASSERT_TRUE(ended->ended_at);
    // The root was killed rather than left to exit, so there is no code to report.
    EXPECT_FALSE(ended->exit_code.has_value());
    const uint32_t grandchild_pid = static_cast<uint32_t>(std::stoul(grandchild));
    // The grandchild has a deadline of its own, as the end of the job does not by itself prove
    // that this process is gone.
    const auto gone_by = std::chrono::steady_clock::now() + 3s;
    while (!platform::process_is_gone(grandchild_pid) && std::chrono::steady_clock::now() < gone_by)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(platform::process_is_gone(grandchild_pid));
    // A stop of an ended job reports it unchanged.
    const auto again = job_terminate(table, 1);
    EXPECT_EQ(again->ended_at, ended->ended_at);
    // An unknown id gives nullopt, so it can be told from a job that had already ended.
    EXPECT_FALSE(job_terminate(table, 77).has_value());
    jobs_wind_down(table);
    (void)sink;
}

TEST(JobThreadsBash, WindDownStopsRunningJobsAndDeletesEveryLog)
{
    auto table = std::make_shared<JobTable>();
    job_threads_test_start(table, "echo quick");
    // The first job has to be over and the second still running, so that the wind-down meets both
    // kinds.
    ASSERT_TRUE(job_threads_test_wait_end(*table, 1, 10s)->ended_at);
    job_threads_test_start(table, "sleep 30");
    bool hook_ran = false;
    {
        std::lock_guard guard(table->lock);
        // Records stand in the order of registration, so index 1 is the job with id 2.
        table->records[1].stop_hook = std::make_shared<std::function<void()>>([&] { hook_ran = true; });
    }
    // Taken before the wind-down to keep the log paths for the checks after it.
    const auto logs = jobs_snapshot_all(*table);
    ASSERT_TRUE(logs[0].log_path && logs[1].log_path);
    const auto dir = logs[0].log_path->parent_path();
    jobs_wind_down(table);
    EXPECT_TRUE(hook_ran);
    const auto second = job_snapshot(*table, 2);
    EXPECT_TRUE(second->stop_requested);
    // Checked without any polling, so jobs_wind_down must return only after the running job's end
    // is recorded.
    EXPECT_TRUE(second->ended_at.has_value());
    EXPECT_FALSE(std::filesystem::exists(*logs[0].log_path));
    EXPECT_FALSE(std::filesystem::exists(*logs[1].log_path));
    EXPECT_FALSE(std::filesystem::exists(dir));
    // The logs and their directory go, but the records stay and can still be listed.
    EXPECT_EQ(jobs_snapshot_all(*table).size(), 2u);
}

TEST(JobThreadsBash, ACancelledReaderStopsAndLeavesTheLivePipes)
{
    auto table = std::make_shared<JobTable>();
    // Keeps both pipes open with no output, so the readers are blocked when they are cancelled.
    job_threads_test_start(table, "sleep 2");
    std::vector<int> pipes;
    {
        std::lock_guard guard(table->lock);
        // Copied under the lock, because the readers remove their entries from this list as they
        // stop.
        pipes = table->records[0].live_pipes;
    }
    ASSERT_EQ(pipes.size(), 2u);
    // The hand-off takes copies first, then the old readers let go.
    auto exported = jobs_handoff_export(*table);
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0].pipes.size(), 2u);
    readers_cancel(pipes);
    // The limit of one second is shorter than the job's sleep, so an empty list comes from the
    // cancel and not from the job's own end.
    EXPECT_TRUE(job_threads_test_live_pipes_empty(*table, 1, 1s));
    // Losing its readers does not end a job; its processes run on.
    EXPECT_FALSE(job_snapshot(*table, 1)->ended_at.has_value());
    jobs_wind_down(table);
}

TEST(JobHandoff, ExportTakesRunningJobsOnlyWithTheirPositions)
{
    auto table = std::make_shared<JobTable>();
    // These records have no process and need no log, so no runtime directory is set up.
    table->log_dir_state = JobTable::LogDirState::None;
    job_register(table, 1, "ended", 0, false, std::nullopt);
    job_register(table, 2, "running", 0, true, std::string("name"));
    job_output_append(JobSink{.table = table, .id = 2}, "abc");
    (void)job_read_new_output(*table, 2, 2);
    // Ended before the export, so only job 2 may appear in it.
    job_mark_ended(*table, 1, 0);
    {
        std::lock_guard guard(table->lock);
        // A remote job is known by its destination and tag, and both must travel with the export.
        table->records[1].remote_job = RemoteJobRecord{.destination = "host", .remote_tag = "quarnel_abc123"};
    }
    const auto exported = jobs_handoff_export(*table);
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0].id, 2u);
    EXPECT_EQ(exported[0].command_line, "running");
    EXPECT_EQ(exported[0].job_name, "name");
    EXPECT_TRUE(exported[0].moved_from_foreground);
    EXPECT_EQ(exported[0].output_total, 3u);
    // The read with a budget of 2 returned "bc" and skipped "a", so the cursor stands at 3 and not
    // at 2.
    EXPECT_EQ(exported[0].read_cursor, 3u);
    // No reader was ever started for this record, so there is no pipe to hand on.
    EXPECT_TRUE(exported[0].pipes.empty());
    EXPECT_EQ(exported[0].remote_job->remote_tag, "quarnel_abc123");
}

TEST(JobHandoff, AnAdoptedRemoteJobStopsThroughItsHook)
{
    std::vector<std::string> tags;
    // The installed function is shared by all remote stop hooks; the one built below calls it with
    // its own record.
    remote_job_kill_install([&](const RemoteJobRecord& record) { tags.push_back(record.remote_tag); });
    auto hook = remote_job_stop_hook(RemoteJobRecord{.destination = "h", .remote_tag = "quarnel_zz9"});
    (*hook)();
    // Takes the function out again before tags goes away, since it holds a reference to that
    // local.
    remote_job_kill_install({});
    EXPECT_EQ(tags, std::vector<std::string>{"quarnel_zz9"});
}
