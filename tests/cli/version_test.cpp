/*
 * Runs the built program as a child process and checks its version line, then searches the
 * executable itself for the stamp text.
 */
#include "tests/support/run_program.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace quarnel::test {
namespace {

TEST(ProgramMain, VersionAlonePrintsOneLineAndExitsZero)
{
    // The language value is broken on purpose: both flags still have to print one line, with
    // nothing on the standard error.
    for (const char* flag : {"--version", "-V"}) {
        const auto result = run_quarnel({.args = {flag}, .env = {{"QUARNEL_LANG", "\x01garbage"}}});
        EXPECT_EQ(result.exit_code, 0) << flag;
        // "quarnel V · abcdef0 · dd.mm HH:MM UTC\n": the tail has a fixed width.
        const std::string tail = " \u00b7 0000000 \u00b7 00.00 00:00 UTC\n";
        // "quarnel " takes 8 bytes, so the strict comparison leaves at least one byte for the
        // version.
        ASSERT_GT(result.out.size(), tail.size() + 8) << result.out;
        EXPECT_TRUE(result.out.starts_with("quarnel ")) << result.out;
        EXPECT_TRUE(result.out.ends_with(" UTC\n")) << result.out;
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
        EXPECT_EQ(result.err, "");
    }
}

TEST(ProgramMain, StampStaysInTheExecutableFile)
{
    // grep exits with 0 when a line matches; -a makes it read the binary as text.
    const auto result = run_program("/bin/grep", {.args = {"-c", "-a", "QUARNEL-STAMP", quarnel_path()}});
    EXPECT_EQ(result.exit_code, 0);
}

} // namespace
} // namespace quarnel::test
