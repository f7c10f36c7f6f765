// The restart guard: its file read and written back, the five-minute pruning, clearing one
// session's tries, recording a failure, and the restart path's admission that lets a session
// restart into one build at most twice. A lock held elsewhere only delays it (flock(1) holds it).
#include "agent/update/restart_guard.h"

#include <fstream>
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace quarnel::agent {
namespace {

// Drives the restart guard through its text form, its file and its admission call, with times
// passed in as plain seconds so that no test waits for five minutes to pass. Parsed text becomes
// two lists, tries (session, build, time, count) and fails (build, time); pruning, clearing,
// recording and admitting work on them, and the tests read the file back to see the result. Each
// test that touches the disk has its own temporary data folder, so nothing carries over between
// tests.
const std::string LABEL = "0.1.0\u00b7abc";

TEST(RestartGuard, ReadsTriesAndFailsAndPrunesAtFiveMinutes)
{
    RestartGuard guard = restart_guard_parse("try\ts1\t" + LABEL + "\t100\t1\nfail\t" + LABEL + "\t100\n");
    ASSERT_EQ(guard.tries.size(), 1u);
    ASSERT_EQ(guard.fails.size(), 1u);
    EXPECT_EQ(guard.tries[0], (RestartGuardTry{"s1", LABEL, 100, 1}));
    // Pruning changes its argument in place, so a copy is pruned first and the original serves as
    // the expected value.
    RestartGuard at_399 = guard;
    // Both entries date from 100: at 399 they are 299 seconds old and stay, at 400 they are 300
    // and go.
    restart_guard_prune(at_399, 399);
    EXPECT_EQ(at_399, guard);
    restart_guard_prune(guard, 400);
    EXPECT_TRUE(guard.tries.empty());
    EXPECT_TRUE(guard.fails.empty());

    // An unsigned 50 - 1000 would wrap to a huge age and drop the line.
    RestartGuard future = restart_guard_parse("fail\tb\t1000\n");
    restart_guard_prune(future, 50);
    EXPECT_EQ(future.fails.size(), 1u) << "a time ahead of now counts as age 0";
}

TEST(RestartGuard, LinesThatDoNotParseAreDropped)
{
    // Each line spoils one thing, such as an empty build, a missing count or a keyword in the
    // wrong case; 4294967296 is one more than 32 bits hold.
    const char* bad[] = {
        "try\ts1\tb\t100\tx\n",          "try\ts1\tb\t100\t4294967296\n", "try\ts1\t\t100\t1\n",
        "try\ts1\tb\t100\n",             "fail\t\t100\n",                  "fail\tb\t-1\n",
        "Try\ts1\tb\t100\t1\n",          "fail\tb\t1 0\n",
    };
    for (const char* line : bad)
        EXPECT_EQ(restart_guard_parse(line), RestartGuard{}) << line;
    // A leading '+', a carriage return and fields past the last are accepted.
    const RestartGuard ok = restart_guard_parse("try\ts1\tb\t+7\t2\textra\r\nfail\tb\t+9\r\n");
    EXPECT_EQ(ok.tries, (std::vector<RestartGuardTry>{{"s1", "b", 7, 2}}));
    EXPECT_EQ(ok.fails, (std::vector<RestartGuardFail>{{"b", 9}}));
    // The writer puts fail lines first.
    EXPECT_EQ(restart_guard_text(ok), "fail\tb\t9\ntry\ts1\tb\t7\t2\n");
}

TEST(RestartGuard, ClearingTriesOfOneSessionKeepsTheRest)
{
    test::TempDir data;
    // An output stream creates no folders, and here the test writes the file before the guard has
    // run.
    std::filesystem::create_directories(data / "update");
    const std::filesystem::path path = restart_guard_path(data.path());
    std::ofstream(path) << "fail\tb\t100\ntry\ts1\tb\t100\t1\ntry\ts2\tb\t100\t1\ntry\ts1\tc\t100\t2\n";
    restart_guard_clear_tries(data.path(), "   ");
    EXPECT_EQ(restart_guard_read(path).tries.size(), 3u) << "a blank key changes nothing";
    // The key is trimmed, then both tries of s1 go whatever their build; the fail line names no
    // session and stays.
    restart_guard_clear_tries(data.path(), "  s1 ");
    const RestartGuard left = restart_guard_read(path);
    EXPECT_EQ(left.tries, (std::vector<RestartGuardTry>{{"s2", "b", 100, 1}}));
    EXPECT_EQ(left.fails.size(), 1u);

    test::TempDir empty;
    restart_guard_clear_tries(empty.path(), "s1");
    EXPECT_FALSE(std::filesystem::exists(restart_guard_path(empty.path()))) << "no file is made by clearing";
}

TEST(RestartGuard, ARecordedFailureUpdatesItsTimeAndPrunesTheOld)
{
    test::TempDir data;
    const std::filesystem::path path = restart_guard_path(data.path());
    // No update folder exists yet, so recording must make it.
    restart_guard_record_failure(data.path(), LABEL, 1000);
    restart_guard_record_failure(data.path(), LABEL, 1100);
    EXPECT_EQ(restart_guard_read(path).fails, (std::vector<RestartGuardFail>{{LABEL, 1100}}))
        << "one line per build, its time updated";
    restart_guard_record_failure(data.path(), "other", 1350);
    restart_guard_record_failure(data.path(), "new", 1450);
    EXPECT_EQ(restart_guard_read(path).fails, (std::vector<RestartGuardFail>{{"other", 1350}, {"new", 1450}}))
        << "the failure of 1100 is 350 seconds old at 1450";
}

TEST(RestartGuard, ASessionRestartsIntoABuildAtMostTwiceAndNotAfterAFailure)
{
    test::TempDir data;
    EXPECT_TRUE(restart_guard_admit(data.path(), "s1", LABEL, 1000));
    EXPECT_TRUE(restart_guard_admit(data.path(), "s1", LABEL, 1010));
    EXPECT_FALSE(restart_guard_admit(data.path(), "s1", LABEL, 1020)) << "a third try within five minutes";
    EXPECT_TRUE(restart_guard_admit(data.path(), "s2", LABEL, 1020)) << "another session has its own count";
    // At 1300 the try of 1000 is exactly 300 seconds old; the refusal at 1020 does not block this
    // one.
    EXPECT_TRUE(restart_guard_admit(data.path(), "s1", LABEL, 1300)) << "the first try aged out";

    restart_guard_record_failure(data.path(), "broken", 2000);
    // A failure bars even a session without tries, until it is 300 seconds old.
    EXPECT_FALSE(restart_guard_admit(data.path(), "s3", "broken", 2299));
    EXPECT_TRUE(restart_guard_admit(data.path(), "s3", "broken", 2300));
    EXPECT_EQ(restart_guard_session_key("  "), "_");
    EXPECT_EQ(restart_guard_session_key(" s1 "), "s1");
}

TEST(RestartGuard, ALockHeldElsewhereOnlyDelaysTheGuard)
{
    test::TempDir data;
    std::filesystem::create_directories(data / "update");
    const test::ProgramOutput found = test::run_program("/bin/sh", {{"-c", "command -v flock"}, {}, {}, {}, {}});
    ASSERT_EQ(found.exit_code, 0) << "flock(1) is needed";
    const std::string flock = found.out.substr(0, found.out.find('\n'));
    // flock holds the lock for 4 seconds in the background; the guard waits 2 and goes on.
    const std::string lock = restart_guard_lock_path(data.path()).string();
    // The redirection keeps the background process off the shell's output, and the 0.3 second
    // sleep lets flock take the lock before the guard asks for it.
    const test::ProgramOutput held = test::run_program(
        "/bin/sh", {{"-c", "'" + flock + "' '" + lock + "' sleep 4 >/dev/null 2>&1 & sleep 0.3"}, {}, {}, {}, {}});
    ASSERT_EQ(held.exit_code, 0);
    // About 3.7 seconds of the lock remain, longer than the guard's wait, so the line must be
    // written without it.
    restart_guard_record_failure(data.path(), "b", 10);
    EXPECT_EQ(restart_guard_read(restart_guard_path(data.path())).fails.size(), 1u);
}

} // namespace
} // namespace quarnel::agent
