// The state files under races: eight quarnel processes saving at once lose no update, a writer
// killed while it holds a lock never blocks the next one, and a logout decides from what it
// reads under the lock, not from what it read before.
#include "accounts/catalog/models_toml.h"
#include "accounts/capability/cache_file.h"
#include "accounts/credentials/auth_store.h"
#include "state/settings/change_cycle.h"
#include "tests/cli/crash/crash_harness.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace quarnel::test::crash {
namespace {

// Run alone as a child (see lock_holder_args), with QUARNEL_CRASH_HOLD_LOCK=WHICH: takes that
// lock of its home's configuration directory, says "held" on its standard output and waits to
// be killed.
TEST(CrashChild, DISABLED_HoldsALock)
{
    const char* which = std::getenv("QUARNEL_CRASH_HOLD_LOCK");
    const char* home = std::getenv("HOME");
    if (!which || !home)
        GTEST_SKIP();
    const fs::path config = fs::path(home) / ".config" / "quarnel";
    const std::string lock(which);
    bool held = false;
    std::optional<accounts::LockedAuthStore> auth;
    std::optional<state::FileLock> data;
    if (lock == "auth.json") {
        if (auto locked = accounts::auth_load_locked(config.string(), 0)) {
            auth = std::move(*locked);
            held = true;
        }
    } else if (lock == "models.toml") {
        if (auto locked = accounts::models_catalog_load(config, 0)) {
            data = std::move(*locked);
            held = true;
        }
    } else if (lock == "settings.toml") {
        if (auto locked = state::settings_lock_acquire(config)) {
            data = std::move(*locked);
            held = true;
        }
    } else if (auto locked = state::data_lock_acquire(config, lock, 0)) {
        data = std::move(*locked);
        held = true;
    }
    if (!held)
        std::_Exit(1);
    (void)::write(1, "held\n", 5);
    for (;;)
        ::pause();
}

// Starts the lock holder and waits (with a deadline) until it holds the lock.
Child hold_lock(const CrashHome& home, const std::string& lock)
{
    const fs::path said = home.scratch() / "holder";
    Child holder = start(self_path(), lock_holder_args(), home.environment({{"QUARNEL_CRASH_HOLD_LOCK", lock}}), said);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    while (read_bytes(said).value_or("").find("held\n") == std::string::npos && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_NE(read_bytes(said).value_or("").find("held\n"), std::string::npos) << "the holder did not take " << lock;
    return holder;
}

const std::string RACE_MODEL_LIST = R"({"object":"list","data":[{"id":"m-1","context_length":131072}]})";

// Rounds of the eight-writer runs: a tenth of a long run's kills, else a few.
int race_rounds()
{
    return long_run() ? std::max(1, kill_rounds(0) / 10) : 3;
}

constexpr int WRITERS = 8;

TEST(StateFileRaces, EightLoginsAtOnceAreAllKept)
{
    CrashHome home;
    for (int round = 0; round < race_rounds(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<Child> children;
        for (int i = 0; i < WRITERS; ++i) {
            const std::string key = "K" + std::to_string(round) + "-" + std::to_string(i);
            children.push_back(start(quarnel_path(), {"login", "brave/p" + std::to_string(i), "--key", key},
                                     home.environment(), home.scratch() / ("login-" + std::to_string(i))));
        }
        for (Child& child : children) {
            const Ending end = child.finish();
            EXPECT_EQ(end.exit_code, 0) << end.out;
        }
        const std::string read = python_over(R"(
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    providers = json.load(f)["providers"]
for name in sorted(providers):
    print(name, providers[name]["key"])
)", {(home.config() / "auth.json").string()});
        std::vector<std::string> expected;
        for (int i = 0; i < WRITERS; ++i)
            expected.push_back("brave/p" + std::to_string(i) + " K" + std::to_string(round) + "-" + std::to_string(i));
        EXPECT_EQ(output_lines(read), expected);
        EXPECT_EQ(temp_files(home.config()), std::vector<std::string>{});
    }
}

TEST(StateFileRaces, EightCatalogRefreshesAtOnceAreAllKept)
{
    CrashHome home;
    ListHost host(home, RACE_MODEL_LIST);
    int accounts_in_files = 0;
    for (int round = 0; round < race_rounds(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::string> aliases;
        for (int i = 0; i < WRITERS; ++i) {
            aliases.push_back("r" + std::to_string(round) + "w" + std::to_string(i));
            add_deepseek_account(home, aliases.back(), host.base());
        }
        std::vector<Child> children;
        for (const std::string& alias : aliases)
            children.push_back(start(quarnel_path(), {"auth", "models", "deepseek/" + alias}, home.environment(),
                                     home.scratch() / ("models-" + alias)));
        std::string said;
        for (size_t i = 0; i < children.size(); ++i) {
            const Ending end = children[i].finish();
            EXPECT_EQ(end.exit_code, 0) << end.out;
            said += aliases[i] + ": " + end.out + "\n";
        }
        accounts_in_files += WRITERS;
        const std::string read = python_over(R"(
import struct, sys, tomllib
with open(sys.argv[1] + "/models.toml", "rb") as f:
    print(" ".join(sorted(k for k, v in tomllib.load(f).items() if isinstance(v, dict))))
with open(sys.argv[1] + "/connections.bin", encoding="ascii") as f:
    print(len(f.read().splitlines()) - 1)
with open(sys.argv[1] + "/capabilities.bin", "rb") as f:
    print(struct.unpack("<8sIQ", f.read(20))[2])
)", {home.config().string()});
        const std::vector<std::string> lines = output_lines(read);
        ASSERT_EQ(lines.size(), 3u) << read;
        for (const std::string& alias : aliases)
            EXPECT_NE(lines[0].find("deepseek/" + alias), std::string::npos) << alias;
        EXPECT_EQ(lines[1], std::to_string(accounts_in_files)) << said;
        EXPECT_EQ(lines[2], std::to_string(accounts_in_files)) << said;
        EXPECT_EQ(temp_files(home.config()), std::vector<std::string>{});
    }
}

TEST(StateFileRaces, WriterKilledHoldingALockBlocksNoOne)
{
    const CrashHome host_home;
    ListHost host(host_home, RACE_MODEL_LIST);
    struct Case {
        std::string lock;
        std::vector<std::string> next_writer; // quarnel's arguments; empty: the settings writer
    };
    const std::vector<Case> cases = {
        {"auth.json", {"login", "brave", "--key", "after"}},
        {"models.toml", {"auth", "models", "deepseek/next"}},
        {"capabilities.bin", {"auth", "models", "deepseek/next"}},
        {"connections.bin", {"auth", "models", "deepseek/next"}},
        {"settings.toml", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lock);
        CrashHome home;
        add_deepseek_account(home, "next", host.base());
        Child holder = hold_lock(home, c.lock);
        EXPECT_TRUE(holder.kill_now().killed);

        // A lock the dead writer still held would show as the writer's whole wait (1 s for
        // settings.toml, 10 s or more for the others), then a refusal.
        const Clock::time_point begun = Clock::now();
        const Ending next = c.next_writer.empty()
            ? start(self_path(), settings_writer_args(), home.environment({{"QUARNEL_CRASH_SETTINGS_STEPS", "7"}})).finish()
            : run_to_end(home, c.next_writer);
        EXPECT_EQ(next.exit_code, 0) << next.out;
        EXPECT_LT(Clock::now() - begun, std::chrono::seconds(5));
    }
}

TEST(StateFileRaces, LogoutDecidesFromTheStoreReadUnderTheLock)
{
    CrashHome home;
    ASSERT_EQ(run_to_end(home, {"login", "brave", "--key", "first"}).exit_code, 0);
    const fs::path auth = home.config() / "auth.json";
    // The holder stands for a login of brave/second that has taken the lock.
    Child holder = hold_lock(home, "auth.json");

    // The logout reads auth.json (brave alone) and waits for the lock; meanwhile the login saves
    // its second account and lets go.
    Child logout = start(quarnel_path(), {"logout", "brave"}, home.environment(), home.scratch() / "logout");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string both =
        R"({"version":2,"providers":{"brave":{"type":"api-key","key":"first"},"brave/second":{"type":"api-key","key":"second"}}})";
    std::ofstream(auth, std::ios::binary) << both;
    EXPECT_TRUE(holder.kill_now().killed);

    const Ending end = logout.finish();
    EXPECT_EQ(end.exit_code, 2);
    EXPECT_EQ(end.out, "quarnel: brave has several accounts: brave, brave/second — name one, "
                       "`logout brave --primary` or `logout brave --all`\n");
    EXPECT_EQ(read_bytes(auth), both);
}

} // namespace
} // namespace quarnel::test::crash
