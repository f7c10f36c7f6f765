// The shared usage files and the claim that lets one process refresh an account: names, freshness,
// publication and the wait while another holder refreshes.
#include "accounts/usage/usage_cache.h"
#include "accounts/usage/usage_share.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

namespace quarnel::accounts {
namespace {

// Checks the files through which processes share one account's usage reading, and the claim that
// decides who refreshes it. The tests climb from path names, over reading and publishing, to the
// claim and the wait for another holder, and end with usage_cache_refresh, which joins these
// steps. Times are passed in as plain seconds, so freshness can be tested to the second without
// waiting. Raw contents are written in binary with write_raw, so the reader also meets lines that
// are cut short or malformed.
void write_raw(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(UsageShare, FilesAreNamedByTheEscapedAccount)
{
    const std::filesystem::path dir = "/d";
    // The slash becomes %2F and the capital W, byte 0x57, becomes %57. Accounts that differ only
    // in case thus get different names even where the file system ignores case.
    EXPECT_EQ(usage_share_path(dir, "openai/Work"), dir / "openai%2F%57ork.usage");
    EXPECT_EQ(usage_share_path(dir, "claude-code"), dir / "claude-code.usage");
    EXPECT_EQ(usage_claim_path(dir, "claude-code"), dir / "claude-code.claim");
    // An empty account has no path, so callers must test the result before they dereference it.
    EXPECT_EQ(usage_share_path(dir, ""), std::nullopt);
    // The dot is escaped too, and a character of two bytes yields two escapes, one per byte.
    EXPECT_EQ(usage_share_escape("a.b c\xC3\xA9"), "a%2Eb%20c%C3%A9");
}

TEST(UsageShare, OnlyAWholeFreshLineIsRead)
{
    test::TempDir dir;
    const std::filesystem::path file = *usage_share_path(dir.path(), "deepseek");
    constexpr uint64_t NOW = 10'000;
    struct Case {
        std::string content;
        // The bound is exclusive: at NOW 10000 a stamp of 9940 is 60 s old and refused. With 0
        // even a reading one second old is refused.
        uint64_t max_age;
        // The text comes back without its line feed but is otherwise unchanged, even for
        // `t=+9990`.
        std::optional<std::string> read;
    };
    const Case cases[] = {
        {"\x1Eusage\tt=9990\tw=5,0,5h\n", 60, "\x1Eusage\tt=9990\tw=5,0,5h"},
        {"\x1Eusage\tt=9940\tw=5,0,5h\n", 60, std::nullopt},             // exactly max-age old
        {"\x1Eusage\tt=10060\n", 60, "\x1Eusage\tt=10060"},               // 60 s ahead
        {"\x1Eusage\tt=10061\n", 60, std::nullopt},                       // 61 s ahead
        {"\x1Eusage\tt=9990\tw=5,0,5h", 60, std::nullopt},               // no line feed at the end
        {"\x1Eusage\tt=+9990\n", 60, "\x1Eusage\tt=+9990"},
        {"\x1Eusage\tt=x\n", 60, std::nullopt},
        {"\x1Eusage\tw=1,0,5h\n", 60, std::nullopt},
        {"\x1Eusage\tt=9990\xFF\n", 60, std::nullopt},                    // not UTF-8
        {"\x1Eusage\tt=9999\n", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        write_raw(file, c.content);
        EXPECT_EQ(usage_share_read(dir.path(), "deepseek", NOW, c.max_age), c.read) << c.content;
    }
    // A missing file gives the same empty result as an unusable line, so callers need only one
    // check.
    std::filesystem::remove(file);
    EXPECT_EQ(usage_share_read(dir.path(), "deepseek", NOW, 60), std::nullopt);
}

TEST(UsageShare, PublishingKeepsTheFiguresAndStampsTheClaimTime)
{
    test::TempDir dir;
    // This directory does not exist yet, so the write has to create it.
    const std::filesystem::path usage = dir / "usage";
    // The stamp 777 replaces the given `t=5` and moves to the front. `r`, `m`, `w` and `k` stay in
    // their order, while `e` and `z` are left out of the shared file.
    ASSERT_TRUE(usage_share_write(usage, "openai/Work", "\te=me@x\tr=2\tm=1.00 USD left\tt=5\tw=100,0,5h\tk=5,0,7d\tz=1", 777));
    EXPECT_EQ(test::read_file(usage / "openai%2F%57ork.usage"),
              "\x1Eusage\tt=777\tr=2\tm=1.00 USD left\tw=100,0,5h\tk=5,0,7d\n");
    // The reading is 800 - 777 = 23 s old, within the limit of 60.
    EXPECT_EQ(usage_share_read(usage, "openai/Work", 800, 60),
              "\x1Eusage\tt=777\tr=2\tm=1.00 USD left\tw=100,0,5h\tk=5,0,7d");
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(usage))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1u); // no temporary file left behind
}

TEST(UsageShare, OneClaimAtATime)
{
    test::TempDir dir;
    // The lock lives inside the returned value, so it is kept in a variable to stand while the
    // second try is made.
    UsageClaim first = usage_claim_try(dir.path(), "kimi", 42);
    ASSERT_TRUE(std::holds_alternative<UsageClaimed>(first));
    EXPECT_TRUE(test::read_file(dir / "kimi.claim").starts_with("t=42\tp="));
    // The claim also shuts out a second try from the same process, and reports busy, not failure.
    EXPECT_TRUE(std::holds_alternative<UsageClaimBusy>(usage_claim_try(dir.path(), "kimi", 43)));
    std::get<UsageClaimed>(first).lock.release();
    EXPECT_TRUE(std::holds_alternative<UsageClaimed>(usage_claim_try(dir.path(), "kimi", 44)));
    // Without an account there is no claim file to lock, so this is a failure and not a busy
    // claim.
    EXPECT_TRUE(std::holds_alternative<UsageClaimFailed>(usage_claim_try(dir.path(), "", 44)));
}

TEST(UsageShare, AWaiterTakesTheClaimHoldersReading)
{
    test::TempDir dir;
    UsageClaim holder = usage_claim_try(dir.path(), "kimi", 100);
    ASSERT_TRUE(std::holds_alternative<UsageClaimed>(holder));
    // The future of std::async joins its thread when destroyed. As `waiter` is declared after
    // `dir`, an assertion that returns early still ends the thread before the directory goes away.
    auto waiter = std::async(std::launch::async, [&] { return usage_share_wait(dir.path(), "kimi", 100, 60); });
    // The waiter polls every 100 ms; the holder publishes while it waits.
    ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(250)), std::future_status::timeout);
    // The holder publishes with its claim still held, so the waiter must end on the reading and
    // not on a freed claim.
    ASSERT_TRUE(usage_share_write(dir.path(), "kimi", "\tw=300,0,5h", 100));
    // Thirty seconds is only an upper limit for slow machines; the wait returns as soon as the
    // result is there.
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    UsageShareWait waited = waiter.get();
    ASSERT_TRUE(std::holds_alternative<UsageShared>(waited));
    EXPECT_EQ(std::get<UsageShared>(waited).text, "\x1Eusage\tt=100\tw=300,0,5h");
}

TEST(UsageShare, RefreshRunsHereOncePublishesAndTheNextCallerIsServed)
{
    test::TempDir dir;
    int runs = 0;
    const UsageReport report = [&] {
        ++runs;
        return UsageOutcome{0, "5h 30% used\n\x1Eusage\tw=300,0,5h"};
    };
    UsageOutcome first = usage_cache_refresh(dir.path(), "kimi", 1000, 60, report);
    EXPECT_EQ(first.text, "5h 30% used\n\x1Eusage\tw=300,0,5h");
    // At 1010 the reading is 10 s old, so the file answers and the report does not run. Only the
    // stamped usage line is shared; the readable "5h 30% used" line reached the first caller
    // alone.
    UsageOutcome second = usage_cache_refresh(dir.path(), "kimi", 1010, 60, report);
    EXPECT_EQ(second.text, "\x1Eusage\tt=1000\tw=300,0,5h");
    EXPECT_EQ(runs, 1);
    // A maximum age of 0 always reads afresh, and the claim it took is free again afterwards.
    (void)usage_cache_refresh(dir.path(), "kimi", 1020, 0, report);
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(std::holds_alternative<UsageClaimed>(usage_claim_try(dir.path(), "kimi", 1030)));
    // A usage directory that cannot be made runs the report every time.
    write_raw(dir / "file", "x");
    (void)usage_cache_refresh(dir / "file" / "usage", "kimi", 1000, 60, report);
    // `file` is a regular file, so no directory can be made beneath it; the count still rises from
    // 2 to 3.
    EXPECT_EQ(runs, 3);
}

} // namespace
} // namespace quarnel::accounts
