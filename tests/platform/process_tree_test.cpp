// Process groups of started children, against the real sh.
#include "platform/captured_run.h"
#include "platform/child_spawn.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/open_url.h"
#include "platform/path_search.h"
#include "platform/process_tree.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace quarnel;
using namespace quarnel::platform;
using namespace std::chrono_literals;

namespace {

// Runs the script under the real shell with its output piped and enters it in the kill job at
// once, so each test using this helper begins with one entry for the child's pid.
ChildProcess process_tree_test_spawn(const std::string& script)
{
    SpawnRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", script};
    request.env = process_environment();
    auto child = spawn_child_piped(request);
    EXPECT_TRUE(child.has_value());
    assign_process_to_kill_job(child->pid);
    return std::move(*child);
}

// The first line the child prints (at most 5 s of waiting).
std::string process_tree_test_line(ChildProcess& child)
{
    std::string text;
    std::array<char, 256> buffer;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Reads in steps of 100 ms so that the deadline is looked at between them. A successful result
    // holding no count means nothing arrived in that step, and the loop goes on; an error or a
    // count of 0, the end of the output, stops it. What was read up to then is returned, even
    // without a newline.
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        auto got = read_pipe_within(child.stdout_pipe.get(), buffer, 100);
        if (!got || (got->has_value() && **got == 0))
            break;
        if (got->has_value())
            text.append(buffer.data(), **got);
    }
    return text;
}

// Polls every 5 ms for at most 5 s. Meant for things the test cannot wait on directly, such as the
// end of a process that is not its own child.
bool process_tree_test_eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace

TEST(ProcessTree, KillingTheTreeEndsGrandchildren)
{
    // The shell prints the pid of its background sleep, then stays in wait, so both shell and
    // sleep are alive when the kill comes.
    ChildProcess child = process_tree_test_spawn("sleep 30 & echo $!; wait");
    const uint32_t grandchild = static_cast<uint32_t>(std::stoul(process_tree_test_line(child)));
    EXPECT_TRUE(process_tree_alive(child.pid));
    kill_child_tree_and_wait(child);
    EXPECT_TRUE(child.reaped);
    // The sleep is a child of the shell and cannot be waited for from here, so its end is polled.
    EXPECT_TRUE(process_tree_test_eventually([&] { return process_is_gone(grandchild); }));
    EXPECT_FALSE(process_tree_alive(child.pid)); // released: no entry left
}

TEST(ProcessTree, ATreeLivesWhileAProcessTheShellLeftRuns)
{
    // The shell ends right after the echo while the sleep stays in its group for half a second.
    ChildProcess child = process_tree_test_spawn("sleep 0.5 & echo started");
    EXPECT_EQ(process_tree_test_line(child), "started\n");
    ASSERT_TRUE(child_wait(child.pid));
    // child_wait gets only the pid, so the record that the shell has been reaped is set by hand.
    child.reaped = true;
    // The group's leader is already reaped here; the tree counts as alive because of the sleep
    // alone.
    EXPECT_TRUE(process_tree_alive(child.pid));
    EXPECT_TRUE(process_tree_test_eventually([&] { return !process_tree_alive(child.pid); }));
    // The entry went with the tree: a kill now reaches nothing.
    kill_process_tree_by_pid(child.pid);
}

TEST(ProcessTree, UnknownPidsAndDuplicateEntries)
{
    // 99,999,999 lies above the highest pid Linux hands out (4,194,304), so no real process can be
    // hit. All three calls must cope with a pid that has no entry.
    EXPECT_FALSE(process_tree_alive(999'999'99));
    kill_process_tree_by_pid(999'999'99);
    release_process_job_object(999'999'99);

    ChildProcess child = process_tree_test_spawn("sleep 30");
    assign_process_to_kill_job(child.pid); // a second entry for the same pid
    release_process_job_object(child.pid); // removes both
    EXPECT_FALSE(process_tree_alive(child.pid));
    kill_process_tree_by_pid(child.pid); // no entry: nothing is killed
    // The inner optional is empty while the child runs, which shows that the kill without an entry
    // did not reach it.
    EXPECT_FALSE(child_try_wait(child.pid)->has_value());
    // Entered again because the kill goes by the entry; without it the sleep would not be ended by
    // the call below.
    assign_process_to_kill_job(child.pid);
    kill_child_tree_and_wait(child);
}

TEST(ProcessTree, KillAndWaitOnAnEndedChildReturnsAtOnce)
{
    ChildProcess child = process_tree_test_spawn("exit 0");
    // Once child_try_wait yields a state the child is reaped, so the kill below must neither wait
    // for it again nor take long.
    ASSERT_TRUE(process_tree_test_eventually([&] {
        auto state = child_try_wait(child.pid);
        return state && state->has_value();
    }));
    child.reaped = true;
    const auto start = std::chrono::steady_clock::now();
    kill_child_tree_and_wait(child);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(process_tree_alive(child.pid));
}

TEST(ProcessTree, TheChildLeadsItsGroupAndStartsInTheGivenDirectory)
{
    quarnel::test::TempDir temp;
    SpawnRequest request;
    request.program = "/bin/sh";
    // The set command splits the stat line into $1, $2 and so on; the fifth field is the process
    // group. The split works because the name in the second field, (sh), has no blank. A group
    // equal to the child's own pid means that it leads the group.
    request.args = {"-c", "set -- $(cat /proc/$$/stat); echo $5; pwd"};
    request.env = process_environment();
    request.working_dir = temp.path().string();
    auto child = spawn_child_piped(request);
    ASSERT_TRUE(child);
    std::string text;
    std::array<char, 256> buffer;
    for (;;) {
        auto got = read_pipe_within(child->stdout_pipe.get(), buffer, 5000);
        if (!got || !got->has_value() || **got == 0)
            break;
        text.append(buffer.data(), **got);
    }
    ASSERT_TRUE(child_wait(child->pid));
    // The temporary directory may be reached through a symbolic link, so the expected path is
    // resolved first.
    EXPECT_EQ(text, std::to_string(child->pid) + "\n" + std::filesystem::canonical(temp.path()).string() + "\n");

    // A directory that cannot be entered has to come back as the error of the spawn itself, not as
    // a child that exits early.
    request.working_dir = (temp / "missing").string();
    auto failed = spawn_child_piped(request);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "No such file or directory");
}

TEST(PathSearch, OnlyAbsoluteEntriesAreSearched)
{
    quarnel::test::TempDir temp;
    std::filesystem::create_directory(temp / "bin");
    std::ofstream(temp / "bin" / "tool") << "#!/bin/sh\n";
    std::filesystem::permissions(temp / "bin" / "tool", std::filesystem::perms::owner_all);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(temp.path());
    // The tool exists and is executable under bin in the current directory, so "bin" or "bin/"
    // would find it if relative entries counted. The empty entry conventionally means the current
    // directory and is passed over too.
    const auto relative = find_program_on_path("tool", "bin::.:bin/");
    const auto absolute = find_program_on_path("tool", "bin:" + (temp / "bin").string());
    std::filesystem::current_path(old);
    EXPECT_FALSE(relative.has_value());
    EXPECT_EQ(absolute, (temp / "bin" / "tool").string());
}

TEST(OpenUrl, OnlyPlainWebAddressesAreHandedOn)
{
    quarnel::test::TempDir temp;
    const auto opener = temp / "opener";
    const auto seen = temp / "seen";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > " << seen.string() << "\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    ::setenv("BROWSER", opener.c_str(), 1);
    ::unsetenv("QUARNEL_NO_BROWSER");
    const std::vector<std::string> refusals = {"HTTPS://example.com", "ftp://example.com", "file:///etc/passwd",
                                               "example.com", std::string("https://a\0b", 11)};
    for (const std::string& refused : refusals)
        EXPECT_FALSE(open_url_in_browser(refused)) << refused;
    EXPECT_FALSE(std::filesystem::exists(seen));
    EXPECT_TRUE(open_url_in_browser("http://"));
    EXPECT_TRUE(process_tree_test_eventually([&] { return std::filesystem::exists(seen) && std::filesystem::file_size(seen) == 7; }));
    ::setenv("QUARNEL_NO_BROWSER", "1", 1);
    EXPECT_FALSE(open_url_in_browser("https://example.com"));
    ::unsetenv("QUARNEL_NO_BROWSER");
    ::unsetenv("BROWSER");
}

TEST(ProcessTree, TheKillOnCloseRecordEndsItsGroups)
{
    KillOnCloseJob* job = kill_on_close_job_get();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(kill_on_close_job_get(), job);
    ChildProcess child = process_tree_test_spawn("sleep 30 & echo $!; wait");
    const uint32_t grandchild = static_cast<uint32_t>(std::stoul(process_tree_test_line(child)));
    // Takes the child out of the per-pid entries, so that only the job's own list can end the
    // group below.
    release_process_job_object(child.pid);
    job->assign(child.pid);
    job->kill_all();
    ASSERT_TRUE(child_wait(child.pid));
    child.reaped = true;
    EXPECT_TRUE(process_tree_test_eventually([&] { return process_is_gone(grandchild); }));
}

TEST(PathSearch, StartingAProgramByNameNeverLooksInRelativeEntries)
{
    quarnel::test::TempDir temp;
    std::ofstream(temp / "planted") << "#!/bin/sh\necho planted\n";
    std::filesystem::permissions(temp / "planted", std::filesystem::perms::owner_all);
    const std::string old_path = env_var("PATH").value_or("");
    const auto old_dir = std::filesystem::current_path();
    std::filesystem::current_path(temp.path());
    ::setenv("PATH", (".:" + old_path).c_str(), 1);
    const std::vector<std::string> no_args;
    // Taken after PATH was changed, so the search meets the leading "." whether it reads this copy
    // or the process's own environment.
    const auto env = process_environment();
    auto captured = run_child_captured("planted", no_args, env, 1000);
    auto inherited = run_child_inheriting_streams("planted", no_args, env);
    // The absolute entries behind the "." still have to serve.
    auto found = run_child_captured("sh", std::vector<std::string>{"-c", "echo ok"}, env, 1000);
    ::setenv("PATH", old_path.c_str(), 1);
    // Directory and PATH are restored before the first ASSERT, since a failed one leaves the test
    // at once.
    std::filesystem::current_path(old_dir);
    ASSERT_FALSE(captured);
    EXPECT_EQ(captured.error().kind(), ErrorKind::NotFound);
    ASSERT_FALSE(inherited);
    EXPECT_EQ(inherited.error().kind(), ErrorKind::NotFound);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->out, "ok\n");
}
