// Failed turns recorded in the limit registry by their class, cleared after an answer, and shared
// through the pool-cooldowns file.
#include "accounts/usage/limit_failure.h"
#include "accounts/usage/limit_registry.h"
#include "accounts/usage/pool_cooldowns.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/accounts/usage/limit_registry_reset.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>

using namespace quarnel;
using namespace quarnel::accounts;

namespace {

constexpr uint64_t LIMIT_FAIL_NOW = 1'000'000;
constexpr uint64_t LIMIT_FAIL_NO_END = std::numeric_limits<uint64_t>::max();

void limit_fail_path_set(std::optional<std::filesystem::path> path)
{
    const std::lock_guard hold(pool_cooldowns_mutex());
    pool_cooldowns_path_locked() = std::move(path);
}

class LimitFailure : public ::testing::Test {
protected:
    void SetUp() override { quarnel::test::limit_registry_reset(); }
    void TearDown() override
    {
        quarnel::test::limit_registry_reset();
        limit_fail_path_set(std::nullopt);
    }
    // Installs the file beside a fresh data directory, the way the loader does.
    std::filesystem::path install_file()
    {
        pool_cooldowns_load(dir.path(), LIMIT_FAIL_NOW);
        return dir.path() / "pool-cooldowns";
    }
    quarnel::test::TempDir dir;
};


TEST(LimitResetText, ReadsTheResetFieldsOfAProviderError)
{
    struct Case {
        const char* text;
        std::optional<uint64_t> reset;
    };
    constexpr uint64_t WEEK = 7 * 24 * 3600;
    const Case cases[] = {
        {R"({"resets_at": 1000500})", 1000500},
        {R"({"resets_in_seconds":90})", LIMIT_FAIL_NOW + 90},
        {R"({"resets_in_seconds" :  60, "resets_at":1000100})", 1000100},    // resets_at wins
        {R"({"resets_at":"soon","resets_in_seconds":5})", LIMIT_FAIL_NOW + 5}, // a string is no number
        {R"({"resets_in_seconds": 12.5})", LIMIT_FAIL_NOW + 12},
        {R"({"resets_at": 99999999999999999999999})", std::nullopt}, // past 64 bits
        // A reset of 0 or below, or one already passed, is a second from now: never "until the
        // end of time", which the saved record would keep for every process.
        {R"({"resets_in_seconds": -5})", LIMIT_FAIL_NOW + 1},
        {R"({"resets_in_seconds": 0})", LIMIT_FAIL_NOW + 1},
        {R"({"resets_at": -5})", LIMIT_FAIL_NOW + 1},
        {R"({"resets_at": 1234})", LIMIT_FAIL_NOW + 1},
        // Any end lies at most seven days ahead.
        {R"({"resets_in_seconds": 18446744073709551615})", LIMIT_FAIL_NOW + WEEK},
        {R"({"resets_at": 1700000000})", LIMIT_FAIL_NOW + WEEK},
        {R"({"resets_in_seconds": 604801})", LIMIT_FAIL_NOW + WEEK},
        {R"({"resets_in_seconds": 604799})", LIMIT_FAIL_NOW + WEEK - 1},
        {R"({"resets_in_seconds": - 5})", std::nullopt}, // no number
        {"resets_at: 12 without quotes", std::nullopt},
        {"nothing here", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(limit_reset_from_text(c.text, LIMIT_FAIL_NOW), c.reset) << c.text;
}

TEST(LimitResetText, ModelKeyDropsTheEffortSuffixOnAntigravityAndTheWideWindowMarkElsewhere)
{
    EXPECT_EQ(limit_model_key("antigravity/work", "gemini-3-pro-high"), "gemini-3-pro");
    EXPECT_EQ(limit_model_key("antigravity", "gemini-3-pro"), "gemini-3-pro");
    EXPECT_EQ(limit_model_key("anthropic/a", "claude-opus[1m]"), "claude-opus");
    EXPECT_EQ(limit_model_key("openai", "gpt-6-high"), "gpt-6-high");
    EXPECT_EQ(limit_model_key("openai", "[1m]"), "");
}

TEST_F(LimitFailure, EachClassLeavesItsRecord)
{
    struct Case {
        uint8_t failure_class;
        std::optional<WindowKind> window_kind;
        uint64_t window_seconds;
        uint8_t state;
    };
    const Case cases[] = {
        {0, WindowKind::Busy, 60, 0},     {1, WindowKind::Busy, 60, 0},       {3, WindowKind::Key, 0, 1},
        {4, WindowKind::Model, 1800, 0},  {5, WindowKind::Silent, 1800, 0},   {6, WindowKind::Key, 0, 1},
        {7, std::nullopt, 0, 0},          {8, WindowKind::Busy, 60, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.failure_class));
        quarnel::test::limit_registry_reset();
        limit_record_failure("p/a", "gpt-5", "failed", c.failure_class, LIMIT_FAIL_NOW);
        EXPECT_FALSE(limit_registry_model_limited("p/a", "gpt-5", LIMIT_FAIL_NOW));
        EXPECT_EQ(limit_registry_account_state("p/a"), c.state);
        EXPECT_EQ(limit_registry_window_kind("p/a", "gpt-5", LIMIT_FAIL_NOW).first, c.window_kind);
        if (c.window_kind == WindowKind::Key) { // the key window covers every model and does not end
            EXPECT_EQ(limit_registry_window_kind("p/a", "other", LIMIT_FAIL_NO_END - 1).first, WindowKind::Key);
        } else if (c.window_kind) {
            EXPECT_EQ(limit_registry_window_kind("p/a", "gpt-5", LIMIT_FAIL_NOW + c.window_seconds - 1),
                      std::make_pair(c.window_kind, LIMIT_FAIL_NOW + c.window_seconds));
            EXPECT_EQ(limit_registry_window_kind("p/a", "gpt-5", LIMIT_FAIL_NOW + c.window_seconds).first, std::nullopt);
            EXPECT_EQ(limit_registry_window_kind("p/a", "other", LIMIT_FAIL_NOW).first, std::nullopt);
        }
        // A silent provider does not make the model unusable; the other windows do.
        EXPECT_EQ(limit_registry_model_window("p/a", "gpt-5", LIMIT_FAIL_NOW),
                  c.window_kind.has_value() && c.window_kind != WindowKind::Silent);
    }
}

TEST_F(LimitFailure, UsageLimitLastsUntilTheRepliesResetElseTheWindowElseHalfAnHour)
{
    struct Case {
        const char* name;
        const char* text;
        std::optional<uint64_t> usage_window_end;
        uint64_t until;
    };
    const Case cases[] = {
        {"resets_at", R"({"resets_at": 1000500})", LIMIT_FAIL_NOW + 900, 1000500},
        {"resets_in_seconds", R"({"resets_in_seconds": 90})", std::nullopt, LIMIT_FAIL_NOW + 90},
        {"the usage window", "limit reached", LIMIT_FAIL_NOW + 700, LIMIT_FAIL_NOW + 700},
        {"nothing known", "limit reached", std::nullopt, LIMIT_FAIL_NOW + 1800},
        {"a reset already past", R"({"resets_at": 5})", std::nullopt, LIMIT_FAIL_NOW + 1},
        // A negative reset leaves the account usable a second later, and an absurd one a week on.
        {"a negative reset", R"({"resets_in_seconds": -5})", LIMIT_FAIL_NOW + 700, LIMIT_FAIL_NOW + 1},
        {"an absurd reset", R"({"resets_at": 99999999999})", std::nullopt, LIMIT_FAIL_NOW + 7 * 24 * 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quarnel::test::limit_registry_reset();
        if (c.usage_window_end)
            limit_registry_usage_refresh("p/a", {{true, *c.usage_window_end, "5h", 1000, UsageWindowKind::W}},
                                         LIMIT_FAIL_NOW - 10);
        limit_record_failure("p/a", "gpt-5", c.text, 2, LIMIT_FAIL_NOW);
        EXPECT_TRUE(limit_registry_model_limited("p/a", "gpt-5", c.until - 1));
        EXPECT_FALSE(limit_registry_model_limited("p/a", "gpt-5", c.until));
        EXPECT_EQ(limit_registry_account_state("p/a"), 0);
    }
    // A second limit of the same scope takes the new end instead of adding a record.
    quarnel::test::limit_registry_reset();
    limit_record_failure("p/a", "gpt-5", R"({"resets_in_seconds": 600})", 2, LIMIT_FAIL_NOW);
    limit_record_failure("p/a", "gpt-5", R"({"resets_in_seconds": 60})", 2, LIMIT_FAIL_NOW);
    EXPECT_FALSE(limit_registry_model_limited("p/a", "gpt-5", LIMIT_FAIL_NOW + 60));
}

TEST_F(LimitFailure, TheReplyNamesTheLimitsScope)
{
    struct Case {
        const char* account;
        const char* reply;
        const char* scope;
    };
    const Case cases[] = {
        {"anthropic", "You have reached your Opus limit.", "opus"},
        {"claude-code/w", "You have reached your Opus limit.", "7d opus"},
        {"openai", "You have hit your 5-hour limit, then hit your gpt-5 limit", "gpt-5"},
        {"openai", "You have reached your usage limit", ""},
        {"openai", "reached your two words limit", ""},
        {"openai", "reached your limitless plan", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(limit_scope_from_reply(c.account, "gpt-5", c.reply, LIMIT_FAIL_NOW), c.scope) << c.reply;

    // Without a named limit, the model's window at 950 per mille or more names it, unless it is one
    // of the plan's generic windows.
    limit_registry_usage_refresh("p/a", {{false, 0, "7d gpt-5", 960, UsageWindowKind::W}}, LIMIT_FAIL_NOW);
    EXPECT_EQ(limit_scope_from_reply("p/a", "gpt-5", "reached your usage limit", LIMIT_FAIL_NOW), "7d gpt-5");
    limit_registry_usage_refresh("p/a", {{false, 0, "7d gpt-5", 949, UsageWindowKind::W}}, LIMIT_FAIL_NOW);
    EXPECT_EQ(limit_scope_from_reply("p/a", "gpt-5", "reached your usage limit", LIMIT_FAIL_NOW), "");
    limit_registry_usage_refresh("p/a", {{false, 0, "5H", 1000, UsageWindowKind::W}}, LIMIT_FAIL_NOW);
    EXPECT_EQ(limit_scope_from_reply("p/a", "gpt-5", "reached your usage limit", LIMIT_FAIL_NOW), "");

    // The wait before the account is tried again.
    EXPECT_EQ(limit_reset_from_reply(std::nullopt, R"({"resets_in_seconds": 90})", 1000), 90u);
    EXPECT_EQ(limit_reset_from_reply(OpenLimit{1030, 1}, R"({"resets_in_seconds": 90})", 1000), 30u);
    EXPECT_EQ(limit_reset_from_reply(OpenLimit{900, 1}, "no times", 1000), 0u);
    EXPECT_EQ(limit_reset_from_reply(std::nullopt, R"({"resets_at": "soon"})", 1000), std::nullopt);
}

TEST_F(LimitFailure, AnAccountWithoutNameRecordsNothing)
{
    const std::filesystem::path file = install_file();
    for (uint8_t failure_class = 0; failure_class <= 8; ++failure_class)
        limit_record_failure("", "m1", "failed", failure_class, LIMIT_FAIL_NOW);
    EXPECT_FALSE(limit_registry_model_limited("", "m1", LIMIT_FAIL_NOW));
    EXPECT_EQ(limit_registry_window_kind("", "m1", LIMIT_FAIL_NOW).first, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(LimitFailure, RecordsAreSavedToTheFileAndClearingForgetsTheWindows)
{
    const std::filesystem::path file = install_file();
    limit_record_failure("p/a", "m1", R"({"resets_at": 1000500, "error": "reached your Opus limit"})", 2,
                                  LIMIT_FAIL_NOW);
    limit_record_failure("p/a", "m1", "overloaded", 0, LIMIT_FAIL_NOW);
    limit_record_failure("p/a", "m2", "no such model", 4, LIMIT_FAIL_NOW);
    limit_record_failure("p/a", "", "key refused", 3, LIMIT_FAIL_NOW);
    limit_record_failure("p/b", "m1", "sent nothing", 5, LIMIT_FAIL_NOW);
    limit_record_failure("p/b", "m1", "unreachable", 7, LIMIT_FAIL_NOW);
    EXPECT_EQ(quarnel::test::read_file(file), "1000500\tp/a\topus\n"
                                     "1000060\tp/a\tm1\tbusy\n"
                                     "1001800\tp/a\tm2\tmodel\n"
                                     "-\tp/a\t\tkey\n"
                                     "1001800\tp/b\tm1\tsilent\n");

    // The file reads back into the same records.
    const CooldownFile read = pool_cooldowns_read(file);
    ASSERT_EQ(read.limits.size(), 1u);
    EXPECT_EQ(read.limits[0].until, 1000500u);
    ASSERT_EQ(read.windows.size(), 4u);
    EXPECT_EQ(read.windows[3].account, "p/b");
    EXPECT_EQ(read.windows[3].kind, WindowKind::Silent);
    EXPECT_EQ(read.windows[2].until, LIMIT_FAIL_NO_END);

    // An answer on p/a with m1 clears its m1 and any-model windows and its signed-out state, in
    // memory and in the file; the limit record, the other model's window and p/b stay.
    limit_registry_clear_windows("p/a", "m1");
    EXPECT_EQ(limit_registry_account_state("p/a"), 0);
    EXPECT_EQ(limit_registry_window_kind("p/a", "m2", LIMIT_FAIL_NOW).first, WindowKind::Model);
    EXPECT_EQ(limit_registry_window_kind("p/a", "m1", LIMIT_FAIL_NOW).first, std::nullopt);
    EXPECT_TRUE(limit_registry_model_limited("p/a", "opus", LIMIT_FAIL_NOW));
    EXPECT_FALSE(limit_registry_model_limited("p/a", "gpt-5", LIMIT_FAIL_NOW)) << "the opus limit holds back opus";
    EXPECT_EQ(limit_registry_window_kind("p/b", "m1", LIMIT_FAIL_NOW).first, WindowKind::Silent);
    EXPECT_EQ(quarnel::test::read_file(file), "1000500\tp/a\topus\n"
                                     "1001800\tp/a\tm2\tmodel\n"
                                     "1001800\tp/b\tm1\tsilent\n");
}

TEST_F(LimitFailure, ClearingWithoutWindowsLeavesTheFileAlone)
{
    const std::filesystem::path file = install_file();
    {
        CooldownFile other;
        other.windows.push_back({"p/a", "", WindowKind::Key, LIMIT_FAIL_NO_END}); // another process's news
        ASSERT_TRUE(pool_cooldowns_write(other, file, LIMIT_FAIL_NOW));
    }
    limit_registry_set_key_refused("p/a");
    limit_registry_clear_windows("p/a", "m1");
    EXPECT_EQ(limit_registry_account_state("p/a"), 0);
    EXPECT_EQ(quarnel::test::read_file(file), "-\tp/a\t\tkey\n");
}

TEST_F(LimitFailure, WithoutAnInstalledFileOnlyMemoryChanges)
{
    limit_record_failure("p/a", "m1", "overloaded", 0, LIMIT_FAIL_NOW);
    EXPECT_EQ(limit_registry_window_kind("p/a", "m1", LIMIT_FAIL_NOW).first, WindowKind::Busy);
    limit_record_failure("p/a", "m1", "reached your usage limit", 2, LIMIT_FAIL_NOW);
    EXPECT_TRUE(limit_registry_model_limited("p/a", "m1", LIMIT_FAIL_NOW));
    limit_registry_clear_windows("p/a", "m1");
    EXPECT_EQ(limit_registry_window_kind("p/a", "m1", LIMIT_FAIL_NOW).first, std::nullopt);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(PoolCooldownsFile, ReadsWellFormedLinesAndSkipsTheRest)
{
    const CooldownFile file = pool_cooldowns_parse("-\tp/a\t\tkey\n"          // account-wide key window
                                                   "-\tp/a\t\n"                // a dash is no number
                                                   "+17\tp/b\n"                // whole-account limit until 17
                                                   "17x\tp/b\n"                // skipped
                                                   "lonely\n"                  // one field: skipped
                                                   "100\tp/c\tOpus\n"
                                                   "200\tp/c\topus\r\n"        // merges, larger end
                                                   "300\tp/d\tm1\tBusy\n"      // no kind word: a limit
                                                   "50\tp/e\tm1\tbusy\n"
                                                   "90\tp/e\tm1\tbusy\n"       // merges
                                                   "99999999999999999999\tp/f\n"); // overflow: skipped
    ASSERT_EQ(file.windows.size(), 2u);
    EXPECT_EQ(file.windows[0].account, "p/a");
    EXPECT_EQ(file.windows[0].kind, WindowKind::Key);
    EXPECT_EQ(file.windows[0].until, LIMIT_FAIL_NO_END);
    EXPECT_EQ(file.windows[1].until, 90u);
    ASSERT_EQ(file.limits.size(), 3u);
    EXPECT_EQ(file.limits[0].account, "p/b");
    EXPECT_EQ(file.limits[0].scope, "");
    EXPECT_EQ(file.limits[0].until, 17u);
    EXPECT_EQ(file.limits[1].scope, "opus");
    EXPECT_EQ(file.limits[1].until, 200u);
    EXPECT_EQ(file.limits[2].scope, "m1\tbusy");
    // Past every end only the key window is written again.
    EXPECT_EQ(pool_cooldowns_render(file, 1000), "-\tp/a\t\tkey\n");
}

TEST(PoolCooldownsFile, AMissingFileReadsEmpty)
{
    const CooldownFile file = pool_cooldowns_read("/nonexistent/pool-cooldowns");
    EXPECT_TRUE(file.limits.empty());
    EXPECT_TRUE(file.windows.empty());
}

} // namespace
