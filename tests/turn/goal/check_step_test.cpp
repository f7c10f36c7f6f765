// Check steps against the real shells: exit codes and the kept output, the status file named in
// QUARNEL_STEP_STATUS and removed afterwards, the time spent waiting for the build window not
// counted against the limit, a time-out, and a cancel that ends the whole process group.
#include "turn/goal/check_step.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

namespace quarnel::turn {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(CheckStep, ExitCodesAndTheOutputTail)
{
    ::quarnel::test::TempDir dir;
    const ai::http::SharedFlag stop = std::make_shared<std::atomic<bool>>(false);
    // Both streams land in one text in the order written, and the last newline is dropped.
    const agent::CommandRun passed = run_check_step_in("echo out; echo err >&2", dir.path(), seconds(20), stop, std::nullopt);
    EXPECT_EQ(passed.exit_code, 0);
    EXPECT_EQ(passed.text, "out\nerr");
    const agent::CommandRun failed = run_check_step_in("exit 3", dir.path(), seconds(20), stop, std::nullopt);
    EXPECT_EQ(failed.exit_code, 3);
    EXPECT_EQ(agent::run_end_text_english(failed), "exit 3");
}

TEST(CheckStep, TheStatusFileIsNamedToTheCommandAndRemovedAfterwards)
{
    ::quarnel::test::TempDir dir;
    const std::filesystem::path status = dir / "status";
    const ai::http::SharedFlag stop = std::make_shared<std::atomic<bool>>(false);
    // The command checks from inside that the file exists before the shell starts, then prints the
    // path without a newline, so the kept output can serve as a path below. The test never creates
    // `status`, so the step has to make that directory.
    const agent::CommandRun run =
        run_check_step_in("test -f \"$QUARNEL_STEP_STATUS\" && printf %s \"$QUARNEL_STEP_STATUS\"", dir.path(),
                          seconds(20), stop, status);
    ASSERT_EQ(run.exit_code, 0) << run.text;
    EXPECT_TRUE(run.text.starts_with(status.string() + "/")) << run.text;
    EXPECT_TRUE(run.text.ends_with(".status"));
    EXPECT_FALSE(std::filesystem::exists(run.text));
}

TEST(CheckStep, WaitingForTheSlotDoesNotUseUpTheTimeLimit)
{
    ::quarnel::test::TempDir dir;
    const ai::http::SharedFlag stop = std::make_shared<std::atomic<bool>>(false);
    // The command takes about 2 s against a limit of 1.5 s, so it reaches `done` only if the
    // waiting is left out of the count. The wait starts with the text written to the status file
    // and ends when `: >` empties it.
    const agent::CommandRun run = run_check_step_in(
        "echo 'waiting for slot' > \"$QUARNEL_STEP_STATUS\"; sleep 2; : > \"$QUARNEL_STEP_STATUS\"; echo done",
        dir.path(), milliseconds(1500), stop, dir / "status");
    EXPECT_EQ(run.exit_code, 0) << run.text;
    EXPECT_FALSE(run.timed_out);
    EXPECT_GE(run.waited_ms, 1500u);
}

TEST(CheckStep, TwoRunsThatTimeOutHaveOneFingerprint)
{
    ::quarnel::test::TempDir dir;
    const ai::http::SharedFlag stop = std::make_shared<std::atomic<bool>>(false);
    // `$$` is the shell's process id, so the two runs print different text; equal fingerprints
    // show that the output of a timed-out run plays no part in them.
    const agent::CommandRun a = run_check_step_in("echo a$$; sleep 30", dir.path(), milliseconds(300), stop, std::nullopt);
    const agent::CommandRun b = run_check_step_in("echo b$$; sleep 30", dir.path(), milliseconds(300), stop, std::nullopt);
    EXPECT_TRUE(a.timed_out);
    EXPECT_FALSE(a.exit_code);
    EXPECT_EQ(agent::run_end_text_english(a), "timed out");
    EXPECT_EQ(a.fingerprint, b.fingerprint);
}

TEST(CheckStep, ACancelEndsTheWholeProcessGroup)
{
    ::quarnel::test::TempDir dir;
    const ai::http::SharedFlag stop = std::make_shared<std::atomic<bool>>(false);
    // The thread holds `stop` by reference, so it must be joined before the test returns. The 500
    // ms leave the shell time to write `pgid`.
    std::thread raiser([&stop] {
        std::this_thread::sleep_for(milliseconds(500));
        stop->store(true);
    });
    // The shell's own process id is later looked up as a group id, which relies on the step
    // starting the shell as a group leader. Ending the shell alone would leave the sleeps behind.
    const agent::CommandRun run =
        run_check_step_in("echo $$ > pgid; sleep 100 & sleep 100", dir.path(), seconds(60), stop, std::nullopt);
    raiser.join();
    EXPECT_TRUE(run.cancelled);
    // Members of the group still alive; a killed child whose new parent does not reap it stays a
    // zombie (state Z) for a while, and that one is dead already.
    const ::quarnel::test::ProgramOutput left = ::quarnel::test::run_program(
        "/bin/bash", {{"-c", "sleep 1; g=\"$(cat '" + (dir / "pgid").string() +
                                 "')\"; ps -e -o pgid=,stat=,pid= | awk -v g=\"$g\" '$1 == g && $2 !~ /^Z/ {print $3}'"}});
    EXPECT_EQ(left.out, "");
}

TEST(CheckStep, TheRetryPauseEndsWhenTheFlagIsRaised)
{
    const ai::http::SharedFlag stop = std::make_shared<std::atomic<bool>>(false);
    int slices = 0;
    // The lambda counts without sleeping, so the ten seconds cost no time. The flag goes up in the
    // third slice and no fourth follows: it is checked between slices.
    const bool finished = sleep_unless_cancelled(stop, seconds(10), [&](milliseconds slice) {
        EXPECT_LE(slice.count(), 100);
        if (++slices == 3)
            stop->store(true);
    });
    EXPECT_FALSE(finished);
    EXPECT_EQ(slices, 3);
    // Without a flag nothing can cut the pause short, so it returns true.
    EXPECT_TRUE(sleep_unless_cancelled(nullptr, milliseconds(250), [](milliseconds) {}));
}

} // namespace
} // namespace quarnel::turn
