// The limit registry: limit episodes, rate readings, usage windows, switched limits, and the
// pool-cooldowns file that carries limits and windows between processes.
#include "accounts/usage/limit_registry.h"
#include "accounts/usage/pool_cooldowns.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/accounts/usage/limit_registry_reset.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace quarnel;
using namespace quarnel::accounts;

namespace {

// Checks the process-wide limit registry through its free functions, each given a fixed time so
// that no expectation depends on the real clock. The fixture empties the registry and forgets the
// cooldown file's path around each test. Tests of the registry alone then work in memory, while a
// call to pool_cooldowns_load ties the registry to a file in the fixture's own directory. From
// there a recording first takes in what the file says and then writes it back, which the later
// tests follow from both sides: the file's text and the registry's answers. One test forks two
// children to show that this exchange loses nothing.
constexpr uint64_t REG_NOW = 2'000'000;

// Shares are per mille, so 400 stands for 40% and 1000 for a full window. Leaving the reset out
// gives a false flag with a zero time, the same pair that the window usage of such a window is
// expected to carry.
UsageWindow window(std::string label, uint32_t per_mille, std::optional<uint64_t> reset = std::nullopt,
                   UsageWindowKind kind = UsageWindowKind::W)
{
    return {reset.has_value(), reset.value_or(0), std::move(label), per_mille, kind};
}

// A reading with every figure known and a reset counted from the recording time. The used share
// comes from limit and remaining: reading(1000, 250, 60) is 750 per mille used until 60 seconds
// later.
RateLimitReading reading(uint64_t limit, uint64_t remaining, uint32_t reset_in)
{
    RateLimitReading r;
    r.present = r.limit_known = r.remaining_known = true;
    r.limit = limit;
    r.remaining = remaining;
    r.reset = RateLimitReading::Reset::In;
    r.reset_in = reset_in;
    // 18000 seconds are five hours, which is where the "5h" label expected of these readings comes
    // from.
    r.window_secs = 18000;
    return r;
}

// The registry and the path outlive a test object, so both are reset on the way in and on the way
// out. TearDown runs before the members are destroyed, so the path is forgotten while its
// temporary directory still exists.
class LimitRegistry : public ::testing::Test {
protected:
    void SetUp() override { reset_all(); }
    void TearDown() override { reset_all(); }
    static void reset_all()
    {
        // This call takes and releases the registry's own mutex before the path's mutex is locked
        // below, so the two are never held together here.
        quarnel::test::limit_registry_reset();
        const std::lock_guard hold(pool_cooldowns_mutex());
        // Without a path, later recordings stay in memory. A path left over from an earlier test
        // would point them at a directory that is gone.
        pool_cooldowns_path_locked().reset();
    }
    // pool_cooldowns_load is given the directory and finds the file under this name, so the name
    // here has to match the one it uses.
    std::filesystem::path file() const { return dir.path() / "pool-cooldowns"; }
    // Opening truncates the file, and the temporary stream closes at the end of the statement. The
    // new text has therefore replaced the old one before the next registry call reads it; an empty
    // text leaves an empty file.
    void write(const std::string& text) const { std::ofstream(file()) << text; }
    test::TempDir dir;
};

// The second number of an OpenLimit is its episode. Numbers are handed out per account across
// scopes: opus takes 1, sonnet 2, and opus 3 once its first episode has run out.
TEST_F(LimitRegistry, HitsKeepTheirEpisodeWhileOpenAndStartANewOneAfter)
{
    // The reset lies 50 seconds in the past, so the limit is held until one second after now
    // instead.
    limit_registry_record_hit("p/a", "Opus", REG_NOW - 50, REG_NOW);
    EXPECT_EQ(limit_registry_model_limited("p/a", "opus", REG_NOW), (OpenLimit{REG_NOW + 1, 1})) << "a past reset: one second";
    // At this time the first limit is still open by one second, so the hit only moves its end to
    // +100 and keeps episode 1. Scopes match in any letter case.
    limit_registry_record_hit("p/a", "OPUS", REG_NOW + 100, REG_NOW);
    EXPECT_EQ(limit_registry_model_limited("p/a", "opus", REG_NOW), (OpenLimit{REG_NOW + 100, 1})) << "same episode";
    limit_registry_record_hit("p/a", "sonnet", REG_NOW + 50, REG_NOW);
    // Recorded at +200, after the opus limit ended at +100, so this is a new episode and not a
    // longer old one.
    limit_registry_record_hit("p/a", "opus", REG_NOW + 900, REG_NOW + 200);
    EXPECT_EQ(limit_registry_model_limited("p/a", "opus", REG_NOW + 200), (OpenLimit{REG_NOW + 900, 3})) << "a new episode";
    const std::optional<LimitEntry> entry = limit_registry_entry("p/a");
    ASSERT_TRUE(entry);
    // The new opus episode took the place of the old one, so there are two limits and not three.
    ASSERT_EQ(entry->limits.size(), 2u);
    EXPECT_EQ(entry->limits[0].scope, "opus");
    EXPECT_EQ(limit_registry_limit_name("p/a", 3), "opus");
    // Episode 1 was replaced, and its number no longer leads to a name.
    EXPECT_EQ(limit_registry_limit_name("p/a", 1), std::nullopt);
    // Account names are exact; an empty scope covers every model.
    EXPECT_EQ(limit_registry_model_limited("P/a", "opus", REG_NOW), std::nullopt);
    limit_registry_record_hit("p/b", "", REG_NOW + 10, REG_NOW);
    EXPECT_TRUE(limit_registry_model_limited("p/b", "anything", REG_NOW));
    // The end is exclusive: in the second of the reset itself the limit is over.
    EXPECT_FALSE(limit_registry_model_limited("p/b", "anything", REG_NOW + 10));
}

TEST_F(LimitRegistry, RateReadingsGiveTheUsedShareAndDropContradictedLimits)
{
    // Recorded five seconds before the readings below, since a reading can only contradict a limit
    // older than itself.
    limit_registry_record_hit("p/a", "", REG_NOW + 600, REG_NOW - 5);
    limit_registry_record_rate_limits("p/a", "gpt-5", reading(100, 0, 60), REG_NOW);
    EXPECT_TRUE(limit_registry_model_limited("p/a", "gpt-5", REG_NOW)) << "no room left removes nothing";
    EXPECT_EQ(limit_registry_account_status("p/a", "gpt-5", REG_NOW), uint16_t{1000});
    // More remaining than the limit allows counts as nothing used. The share stops at 0 and does
    // not wrap round in the unsigned subtraction.
    limit_registry_record_rate_limits("p/a", "gpt-5", reading(100, 150, 60), REG_NOW);
    EXPECT_EQ(limit_registry_account_status("p/a", "gpt-5", REG_NOW), uint16_t{0});
    EXPECT_FALSE(limit_registry_model_limited("p/a", "gpt-5", REG_NOW)) << "room left: the older limit is gone";
    // The reading applies to its own label only, and until its reset.
    limit_registry_record_rate_limits("p/a", "gpt-5", reading(1000, 250, 60), REG_NOW);
    // 750 of 1000 are used, and the label is found in another letter case.
    EXPECT_EQ(limit_registry_account_status("p/a", "GPT-5", REG_NOW), uint16_t{750});
    EXPECT_EQ(limit_registry_account_status("p/a", "gpt-4o", REG_NOW), std::nullopt);
    // The reading was made to reset in 60 seconds, and at exactly +60 it no longer counts.
    EXPECT_EQ(limit_registry_account_status("p/a", "gpt-5", REG_NOW + 60), std::nullopt);
    EXPECT_EQ(limit_registry_window_usage("p/a", "gpt-5", REG_NOW), (WindowUsage{true, REG_NOW + 60, "5h", 750}));
    // Readings without a known limit change nothing.
    RateLimitReading unknown = reading(0, 5, 60);
    // With a limit of zero no share can be worked out. The reading is dropped before it creates an
    // entry for the account.
    limit_registry_record_rate_limits("p/c", "x", unknown, REG_NOW);
    EXPECT_EQ(limit_registry_entry("p/c"), std::nullopt);
}

// Of the current windows that cover a model, the one with the highest share answers. Which windows
// those are depends on the model named in the label and on the time asked about.
TEST_F(LimitRegistry, UsageWindowsCoverTheirModelsWhileCurrent)
{
    // "5h" and "weekly_all" cover every model, "7d gpt-5" only its own. The first ends at +100,
    // the second at +5000, and the third has no reset.
    limit_registry_usage_refresh("p/a",
                                 {window("5h", 400, REG_NOW + 100), window("7d gpt-5", 900, REG_NOW + 5000),
                                  window("weekly_all", 950)},
                                 REG_NOW);
    // For gpt-5 all three windows count, and 950 is the highest of 400, 900 and 950.
    EXPECT_EQ(limit_registry_account_status("p/a", "gpt-5", REG_NOW), uint16_t{950});
    EXPECT_EQ(limit_registry_window_usage("p/a", "gpt-5", REG_NOW), (WindowUsage{false, 0, "weekly_all", 950}));
    // A window without a reset counts for an hour after the reading; one with a reset until then.
    EXPECT_EQ(limit_registry_window_usage("p/a", "gpt-5", REG_NOW + 3600), (WindowUsage{true, REG_NOW + 5000, "7d gpt-5", 900}));
    // At +99 the 5h window is still current with 400, but the weekly one is higher. The gpt-5
    // window has no say for gpt-4o.
    EXPECT_EQ(limit_registry_window_usage("p/a", "gpt-4o", REG_NOW + 99), (WindowUsage{false, 0, "weekly_all", 950}));
    // By +3600 the 5h window has ended and the weekly one has had its hour. What is left covers
    // another model, so there is no status at all.
    EXPECT_EQ(limit_registry_account_status("p/a", "gpt-4o", REG_NOW + 3600), std::nullopt);
}

// A limit named after a window is judged by that window alone; another scope is judged by the
// windows that cover it. Full means 1000 per mille, so 999 already counts as room.
TEST_F(LimitRegistry, AUsageReadingDropsTheLimitsItContradicts)
{
    struct Case {
        const char* name;
        const char* scope;
        std::vector<UsageWindow> windows;
        bool kept;
    };
    // In the third case the full 5h window cannot save a limit whose own window is at 500. In the
    // fourth the window's kind keeps the limit although its share is only 10. In the plan cases,
    // with an empty scope, the 5h window decides and the full opus window is ignored.
    const Case cases[] = {
        {"no window is full", "opus", {window("7d opus", 999)}, false},
        {"its own window is full", "7d opus", {window("7d Opus", 1000), window("5h", 1000)}, true},
        {"its own window has room", "7d opus", {window("7d opus", 500), window("5h", 1000)}, false},
        {"a kept window of its name", "7d opus", {window("7d opus", 10, REG_NOW + 50, UsageWindowKind::K)}, true},
        {"the plan has room", "", {window("5h", 300), window("7d opus", 1000)}, false},
        {"the plan is full", "", {window("5h", 1000), window("7d opus", 1000)}, true},
        {"no windows at all", "", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one account, so a limit kept by one case would otherwise still be there
        // in the next.
        quarnel::test::limit_registry_reset();
        // Ten seconds older than the reading, so its age does not protect it.
        limit_registry_record_hit("p/a", c.scope, REG_NOW + 900, REG_NOW - 10);
        limit_registry_usage_refresh("p/a", c.windows, REG_NOW);
        // The entry itself remains when its last limit is dropped, so it can be dereferenced in
        // both outcomes.
        EXPECT_EQ(limit_registry_entry("p/a")->limits.size(), c.kept ? 1u : 0u);
    }
    // A limit recorded at or after the reading's time stays whatever it says.
    quarnel::test::limit_registry_reset();
    // The same empty reading dropped an older limit in the last case above. Here both carry the
    // same time, and equal times favour the limit.
    limit_registry_record_hit("p/a", "", REG_NOW + 900, REG_NOW);
    limit_registry_usage_refresh("p/a", {}, REG_NOW);
    EXPECT_EQ(limit_registry_entry("p/a")->limits.size(), 1u);
}

// Switched limits are kept one per name with the latest end noted for it. The name is the scope of
// the limit's episode or the label of a window that belongs to one model; anything else shares the
// empty name.
TEST_F(LimitRegistry, SwitchedLimitsAreNamedByTheirLimitOrSpecificWindow)
{
    limit_registry_record_hit("p/a", "Opus", REG_NOW + 100, REG_NOW);
    limit_registry_note_switched_limit({OpenLimit{REG_NOW + 100, 1}, std::nullopt, "p/a"}, REG_NOW + 100);
    // An earlier end for a name already noted does not shorten it: opus stays at +100.
    limit_registry_note_switched_limit({OpenLimit{REG_NOW + 100, 1}, std::nullopt, "p/a"}, REG_NOW + 50);
    // A plain "5H" window names no model, so it is noted under the empty name.
    limit_registry_note_switched_limit({std::nullopt, WindowUsage{true, REG_NOW + 70, "5H", 990}, "p/a"}, REG_NOW + 70);
    limit_registry_note_switched_limit({std::nullopt, WindowUsage{true, REG_NOW + 70, "7d sonnet", 990}, "p/a"}, REG_NOW + 80);
    limit_registry_note_switched_limit({OpenLimit{REG_NOW, 9}, std::nullopt, "p/a"}, REG_NOW + 90); // record gone: no name
    // The last call, with no episode 9 to name it, raised the empty entry from +70 to +90. That
    // entry keeps its place, second after opus, because names stay in the order they were first
    // noted.
    const std::vector<SwitchedLimit> expected = {{"opus", REG_NOW + 100}, {"", REG_NOW + 90}, {"7d sonnet", REG_NOW + 80}};
    EXPECT_EQ(limit_registry_entry("p/a")->switched_limits, expected);
}

// Resetting an account lifts the refused key and its window but leaves the windows of single
// models. Clearing windows works the other way, on one model of the account.
TEST_F(LimitRegistry, ClearingAndResettingWindows)
{
    // For this provider the "-high" ending is cut off before the window is stored, so a lookup by
    // the shorter name finds it.
    limit_registry_record_window("antigravity/w", "gemini-3-pro-high", WindowKind::Model, REG_NOW);
    EXPECT_TRUE(limit_registry_model_window("antigravity/w", "gemini-3-pro", REG_NOW)) << "kept under the base name";
    limit_registry_set_key_refused("p/a");
    limit_registry_record_window("p/a", "m1", WindowKind::Key, REG_NOW);
    limit_registry_record_window("p/a", "m1", WindowKind::Silent, REG_NOW);
    limit_registry_record_window("p/a", "m2", WindowKind::Busy, REG_NOW);
    limit_registry_reset_account("p/a");
    EXPECT_EQ(limit_registry_account_state("p/a"), 0);
    // With the key window gone, m1 shows its silent window, which lasts 1800 seconds from the
    // recording.
    EXPECT_EQ(limit_registry_window_kind("p/a", "m1", REG_NOW), std::make_pair(std::optional(WindowKind::Silent), REG_NOW + 1800));
    // The kind is still reported above, yet a silent window does not make the model count as held
    // back.
    EXPECT_FALSE(limit_registry_model_window("p/a", "m1", REG_NOW)) << "a silent window does not count";
    EXPECT_TRUE(limit_registry_model_window("p/a", "m2", REG_NOW));
    limit_registry_clear_windows("p/a", "m1");
    EXPECT_EQ(limit_registry_window_kind("p/a", "m1", REG_NOW).first, std::nullopt);
    EXPECT_TRUE(limit_registry_model_window("p/a", "m2", REG_NOW));
    // An account never seen is left alone.
    limit_registry_clear_windows("p/z", "m1");
    EXPECT_EQ(limit_registry_entry("p/z"), std::nullopt);
}

TEST_F(LimitRegistry, TheLoaderFeedsTheFilesOpenRecordsAndInstallsItsPath)
{
    // The four records are a limit that ended a second ago, an open limit for one model, a busy
    // window, and a refused key. The key has a dash for its end and an empty model field, so it
    // never runs out and covers every model.
    write(std::to_string(REG_NOW - 1) + "\tdeepseek/a\n" + std::to_string(REG_NOW + 500) + "\tdeepseek/b\tOpus\n" +
          std::to_string(REG_NOW + 60) + "\topenai/w\tgpt-5\tbusy\n" + "-\topenai/k\t\tkey\n");
    // The registry's limit ends at +100 and the file's at +500. After the load the registry's end
    // and episode 1 are unchanged.
    limit_registry_record_hit("deepseek/b", "OPUS", REG_NOW + 100, REG_NOW);
    pool_cooldowns_load(dir.path(), REG_NOW);
    EXPECT_EQ(limit_registry_entry("deepseek/a"), std::nullopt) << "a limit in the past loads nothing";
    EXPECT_EQ(limit_registry_model_limited("deepseek/b", "opus", REG_NOW), (OpenLimit{REG_NOW + 100, 1}))
        << "an open limit the registry holds is not recorded twice";
    EXPECT_TRUE(limit_registry_model_window("openai/w", "gpt-5", REG_NOW));
    EXPECT_TRUE(limit_registry_model_window("openai/k", "anything", REG_NOW));
    // The path is installed: the next recording writes the file.
    limit_registry_record_hit("p/x", "", REG_NOW + 90, REG_NOW);
    // A limit without a scope is written as just its end and its account, with no trailing tab.
    EXPECT_NE(test::read_file(file()).find(std::to_string(REG_NOW + 90) + "\tp/x\n"), std::string::npos);
}

TEST_F(LimitRegistry, AKeyWindowClearedByAnotherProcessLeavesThisOne)
{
    // There is no file yet, so this call serves to install the path.
    pool_cooldowns_load(dir.path(), REG_NOW);
    // The refused state and the key window are two separate marks. Both have to go when the file
    // no longer holds the key.
    limit_registry_set_key_refused("p/a");
    limit_registry_record_window("p/a", "", WindowKind::Key, REG_NOW);
    EXPECT_EQ(test::read_file(file()), "-\tp/a\t\tkey\n");
    // Another process signs the account in again and clears the file; the next window step syncs.
    write("");
    // The recording is for another account on purpose: the sync covers the whole registry. A key
    // mark that was in the file and is missing now is taken as cleared elsewhere, not as something
    // to write again.
    limit_registry_record_window("p/b", "m", WindowKind::Busy, REG_NOW);
    EXPECT_EQ(limit_registry_window_kind("p/a", "m", REG_NOW).first, std::nullopt);
    EXPECT_EQ(limit_registry_account_state("p/a"), 0);
    // A busy window another process wrote arrives here; ours stays.
    write(std::to_string(REG_NOW + 30) + "\tp/c\tm\tbusy\n");
    // This recording brings in the p/c window from the file. For p/b it replaces the busy kind
    // with the model kind under the same model name.
    limit_registry_record_window("p/b", "m", WindowKind::Model, REG_NOW);
    EXPECT_TRUE(limit_registry_model_window("p/c", "m", REG_NOW));
    EXPECT_EQ(limit_registry_window_kind("p/b", "m", REG_NOW).first, WindowKind::Model);
}

// The exit code of a child, waited for at most a minute; a child still running then is killed.
int child_exit_code(pid_t pid)
{
    // The steady clock keeps the one-minute wait right even if the system time is changed
    // meanwhile.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    // With WNOHANG the call returns 0 while the child is still running, so the loop can watch the
    // deadline as well.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // An exit code lies between 0 and 255, so -1 cannot be mistaken for one. A child ended
            // by a signal gives the same value below.
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two processes rewrite one file at the same time. If either wrote back a copy it had read before
// the other's change, windows would vanish from the final text.
TEST_F(LimitRegistry, TwoProcessesRecordingAtOnceKeepEveryWindowOfBoth)
{
    constexpr int WINDOWS = 200;
    // The pipe is a starting gate. A read on it blocks until every copy of the write end is
    // closed, so each child must also close the copy it inherited; nothing is ever written.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    // Each process records its own account's windows, released together; p/a's key was refused first.
    const auto writer = [&](const std::string& account) {
        // The parent returns at once with the process id. The child runs the rest of the lambda
        // and leaves through _exit, so it never goes on with the test or the fixture's teardown.
        const pid_t pid = ::fork();
        if (pid != 0)
            return pid;
        ::close(go[1]);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        pool_cooldowns_load(dir.path(), REG_NOW);
        const bool refused = account == "p/a";
        // The key is recorded before this child waits at the gate, so it is in place before the
        // first of its own busy windows.
        if (refused) {
            limit_registry_set_key_refused(account);
            limit_registry_record_window(account, "", WindowKind::Key, REG_NOW);
        }
        // The byte stays unused: the read returns at end of file when the gate opens. The odd cast
        // only silences the warning about an ignored result.
        char byte = 0;
        (void)!::read(go[0], &byte, 1);
        for (int i = 0; i < WINDOWS; ++i)
            limit_registry_record_window(account, "m" + std::to_string(i), WindowKind::Busy, REG_NOW);
        // The other process's writes never read here as the key mark leaving the file.
        const bool key_kept = !refused || (limit_registry_account_state(account) != 0 &&
                                           limit_registry_window_kind(account, "x", REG_NOW).first == WindowKind::Key);
        ::_exit(key_kept ? 0 : 3);
    };
    const pid_t a = writer("p/a");
    const pid_t b = writer("p/b");
    // A failed fork gives -1. Waiting for process -1 would mean waiting for any child, so the test
    // stops here first.
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ::close(go[0]);
    ::close(go[1]); // both start now
    // Exit code 3 means the child lost its refused state or its key window, and -1 means it hung
    // or was killed.
    EXPECT_EQ(child_exit_code(a), 0) << "p/a forgot its refused key";
    EXPECT_EQ(child_exit_code(b), 0);

    // The parent never loaded the path, so its own registry knows nothing of these windows. The
    // file's text is the only evidence.
    std::istringstream lines(test::read_file(file()));
    size_t busy = 0;
    bool key = false;
    for (std::string line; std::getline(lines, line);) {
        busy += line.ends_with("\tbusy");
        key = key || line == "-\tp/a\t\tkey";
    }
    // 200 windows from each child make 400 lines; a single lost update would leave fewer.
    EXPECT_EQ(busy, 2u * WINDOWS);
    EXPECT_TRUE(key);
}

TEST_F(LimitRegistry, ClearingTargetsInTheFileAndTheRegistry)
{
    const uint64_t open = REG_NOW + 600;
    // Six records: a limit on the whole account, a gpt-5 window, a window without a model, a
    // gpt-4o window, the key, and a limit of another account.
    CooldownFile cooldowns = pool_cooldowns_parse(std::to_string(open) + "\topenai/work\n" + std::to_string(open) +
                                             "\topenai/work\tgpt-5\tbusy\n" + std::to_string(open) +
                                             "\topenai/work\t\tmodel\n" + std::to_string(open) +
                                             "\topenai/work\tgpt-4o\tbusy\n" + "-\topenai/work\t\tkey\n" +
                                             std::to_string(open) + "\tother\n");
    // The target is a model at an account. It takes the gpt-5 window and also the two records that
    // cover every model, the limit and the window without a model, hence 3. The false argument
    // spares the key.
    EXPECT_EQ(pool_cooldowns_clear(cooldowns, cooldown_target_parse("GPT-5@openai/work"), false, REG_NOW), 3u);
    // Limits are written before windows, so the other account's line moves to the front.
    EXPECT_EQ(pool_cooldowns_render(cooldowns, REG_NOW), std::to_string(open) + "\tother\n" + std::to_string(open) +
                                                    "\topenai/work\tgpt-4o\tbusy\n-\topenai/work\t\tkey\n");
    // The blanks around the word are ignored. The other account's limit and the gpt-4o window go,
    // and the key is spared again.
    EXPECT_EQ(pool_cooldowns_clear(cooldowns, cooldown_target_parse(" all "), false, REG_NOW), 2u);
    EXPECT_EQ(pool_cooldowns_render(cooldowns, REG_NOW), "-\topenai/work\t\tkey\n");
    // No target at all means everything, just as "all" does.
    EXPECT_EQ(pool_cooldowns_clear(cooldowns, cooldown_target_parse(std::nullopt), true, REG_NOW), 1u) << "with the keys";
    EXPECT_EQ(pool_cooldowns_render(cooldowns, REG_NOW), "");
    // "@work" names an account written with its at sign.
    const CooldownTarget odd = cooldown_target_parse("@work");
    // Nothing stands before the at sign, so there is no model to split off and the whole text is
    // the account.
    EXPECT_FALSE(odd.all);
    EXPECT_EQ(odd.account, "@work");

    pool_cooldowns_load(dir.path(), REG_NOW);
    limit_registry_record_hit("openai/work", "", open, REG_NOW);
    limit_registry_record_window("openai/work", "gpt-5", WindowKind::Busy, REG_NOW);
    limit_registry_record_window("openai/work", "", WindowKind::Key, REG_NOW);
    // The count covers the limit and the busy window. The key is left in place, as the file shows
    // below.
    EXPECT_EQ(limits_clear("openai/work", REG_NOW), 2u);
    EXPECT_FALSE(limit_registry_model_limited("openai/work", "gpt-5", REG_NOW));
    EXPECT_EQ(test::read_file(file()), "-\topenai/work\t\tkey\n");
}

} // namespace
