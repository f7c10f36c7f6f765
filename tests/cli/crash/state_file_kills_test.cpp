// The state files under SIGKILL: the built quarnel is killed at seeded random moments of its
// writes, and after every kill each file still reads with an outside reader (Python's json and
// tomllib, the documented header of capabilities.bin) and holds its old content or the new one;
// once a later write has run, no temporary file and no removed key is left anywhere.
// QUARNEL_CRASH_KILLS=N makes N kills per file without a time budget (a long run);
// QUARNEL_CRASH_SEED picks other moments.
#include "accounts/capability/cache_file.h"
#include "accounts/credentials/auth_store.h"
#include "state/settings/change_cycle.h"
#include "tests/cli/crash/crash_harness.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

namespace quarnel::test::crash {
namespace {

// Run alone as a child (see settings_writer_args), with QUARNEL_CRASH_SETTINGS_STEPS=N: changes
// settings.toml of its home to N steps and ends. No command of the program writes settings.toml
// yet, so the library's own change cycle is what is killed.
TEST(CrashChild, DISABLED_WritesSettings)
{
    const char* steps = std::getenv("QUARNEL_CRASH_SETTINGS_STEPS");
    const char* home = std::getenv("HOME");
    if (!steps || !home)
        GTEST_SKIP();
    const uint32_t value = uint32_t(std::strtoul(steps, nullptr, 10));
    auto changed = state::settings_change(fs::path(home) / ".config" / "quarnel",
                                          [value](state::Settings& s) { s.steps = value; });
    std::_Exit(changed ? 0 : 1);
}

constexpr std::chrono::milliseconds CI_BUDGET{6000};

// The length of a whole run, the median of a few that are left to finish (and so are writes of
// their own).
template <class Run>
Clock::duration whole_run(Run run)
{
    std::vector<Clock::duration> lengths;
    for (int i = 0; i < 5; ++i) {
        const Clock::time_point begun = Clock::now();
        run(i);
        lengths.push_back(Clock::now() - begun);
    }
    std::sort(lengths.begin(), lengths.end());
    return lengths[lengths.size() / 2];
}

void report(const Tally& tally, const std::string& file)
{
    if (long_run())
        std::cerr << tally.text(file);
}

// Checks made right after every kill: the modes, and whether a temporary file was left.
void after_kill(const fs::path& dir, const fs::path& file, size_t temps_before, Tally& tally)
{
    EXPECT_EQ(mode_of(dir), 0700u) << dir;
    if (fs::exists(file)) {
        EXPECT_EQ(mode_of(file), 0600u) << file;
    }
    if (temp_files(dir).size() > temps_before)
        ++tally.leftovers;
}

TEST(StateFileKills, AuthJsonHoldsOldOrNewAndNoKeyOutlivesTheLogout)
{
    CrashHome home;
    const fs::path auth = home.config() / "auth.json";
    ASSERT_EQ(run_to_end(home, {"login", "exa", "--key", "exa-kept"}).exit_code, 0);
    const Clock::duration whole = whole_run([&](int i) {
        const Ending end = run_to_end(home, {"login", "brave", "--key", "BRAVEKEY-w" + std::to_string(i)});
        EXPECT_EQ(end.exit_code, 0) << end.out;
    });

    KillMoments moments(whole, crash_seed(), 1, 9);
    const Budget budget(CI_BUDGET);
    Tally tally;
    std::vector<std::string> snapshots;
    std::vector<std::string> expected;
    const int rounds = kill_rounds(250);
    for (int round = 0; tally.kills < rounds && round < 3 * rounds && !budget.spent(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(crash_seed()));
        const std::string old = read_bytes(auth).value_or("");
        const size_t temps = temp_files(home.config()).size();
        const std::string key = "BRAVEKEY-" + std::to_string(round);
        const Ending end = run_killed(home, {"login", "brave", "--key", key}, moments.next());
        ++(end.killed ? tally.kills : tally.finished);
        if (!end.killed) {
            ASSERT_EQ(end.exit_code, 0);
        }
        const std::optional<std::string> now = read_bytes(auth);
        ASSERT_TRUE(now) << "auth.json vanished";
        after_kill(home.config(), auth, temps, tally);
        if (*now == old) {
            ASSERT_TRUE(end.killed) << "a finished login changed nothing";
            ++tally.old_content;
            continue;
        }
        ++tally.new_content;
        const fs::path snapshot = home.scratch() / ("auth-" + std::to_string(round) + ".json");
        std::ofstream(snapshot, std::ios::binary) << *now;
        snapshots.push_back(snapshot.string());
        expected.push_back(key + " exa-kept brave,exa");
    }
    report(tally, "auth.json");

    // Every content that was not the old one is the whole new one: the new key, nothing lost.
    const std::string read = python_over(R"(
import json, sys
for path in sys.argv[1:]:
    with open(path, encoding="utf-8") as f:
        providers = json.load(f)["providers"]
    print(providers["brave"]["key"], providers["exa"]["key"], ",".join(sorted(providers)))
)", snapshots);
    EXPECT_EQ(output_lines(read), expected);

    const Ending logout = run_to_end(home, {"logout", "brave"});
    EXPECT_EQ(logout.exit_code, 0) << logout.out;
    EXPECT_EQ(temp_files(home.config()), std::vector<std::string>{});
    EXPECT_EQ(files_holding({home.config(), home.data()}, "BRAVEKEY-"), std::vector<std::string>{});
    EXPECT_EQ(files_holding({home.config()}, "exa-kept").size(), 1u);
}

TEST(StateFileKills, LogoutThatWritesNothingStillClearsCopiesOfGoneWriters)
{
    CrashHome home;
    ASSERT_EQ(run_to_end(home, {"login", "exa", "--key", "exa-kept"}).exit_code, 0);
    // What a login killed before its rename leaves: the whole file with the new key, under the
    // name of a process that no longer exists.
    Child gone = start("/bin/true", {}, home.environment());
    const pid_t gone_pid = gone.pid();
    ASSERT_EQ(gone.finish().exit_code, 0);
    const fs::path leftover = home.config() / ("auth.json." + std::to_string(gone_pid) + ".0.1f.tmp");
    std::ofstream(leftover) << R"({"version":2,"providers":{"brave":{"type":"api-key","key":"BRAVEKEY-left"}}})";

    const Ending logout = run_to_end(home, {"logout", "brave"});
    EXPECT_EQ(logout.exit_code, 0);
    EXPECT_EQ(logout.out, "quarnel: `brave` was not saved anyway\n");
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(files_holding({home.config(), home.data()}, "BRAVEKEY-"), std::vector<std::string>{});
}

// A deepseek account per round, each on its own connection, so that one `auth models` run
// changes all three files: a section of models.toml, a record of connections.bin and one of
// capabilities.bin.
struct CatalogFiles {
    std::optional<std::string> models, connections, capabilities;
    bool operator==(const CatalogFiles&) const = default;
};

CatalogFiles catalog_files(const CrashHome& home)
{
    return {read_bytes(home.config() / "models.toml"), read_bytes(home.config() / "connections.bin"),
            read_bytes(home.config() / "capabilities.bin")};
}

const std::string KILL_MODEL_LIST =
    R"({"object":"list","data":[{"id":"m-1","context_length":131072,"max_output_tokens":8192},{"id":"m-2"}]})";

// For each snapshot folder (the account's alias, and each file before the kill and after):
// every file after is the one before or the whole new one. models.toml gains the account's
// section and keeps the others as they were; connections.bin gains one well-formed line;
// capabilities.bin ("QUARNCAP", version 5 as u32, then the record count as u64, little-endian)
// gains one record.
const std::string CATALOG_READER = R"(
import os, re, struct, sys, tomllib
def read(folder, name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()
def sections(data):
    if data is None:
        return {}
    return {k: v for k, v in tomllib.loads(data.decode("utf-8")).items() if isinstance(v, dict)}
def connections(data):
    if data is None:
        return []
    lines = data.decode("ascii").split("\n")
    assert lines[0] == "quarnel-connections 1" and lines[-1] == "", lines
    for line in lines[1:-1]:
        assert re.fullmatch(r"[0-9a-f]{64}( [0-9a-f]{32}){3}", line), line
    return lines[1:-1]
def records(data):
    if data is None:
        return 0
    magic, version, count = struct.unpack("<8sIQ", data[:20])
    assert magic == b"QUARNCAP" and version == 5, data[:20]
    return count
for folder in sys.argv[1:]:
    account = "deepseek/" + read(folder, "alias").decode()
    old, new = read(folder, "old-models.toml"), read(folder, "new-models.toml")
    before, after = sections(old), sections(new)
    if old != new:
        assert set(after) == set(before) | {account}, (folder, sorted(after))
        assert all(after[k] == v for k, v in before.items() if k != account), folder
        assert after[account]["models"], folder
    old, new = read(folder, "old-connections.bin"), read(folder, "new-connections.bin")
    before, after = connections(old), connections(new)
    if old != new:
        assert after[:-1] == before, folder
    old, new = read(folder, "old-capabilities.bin"), read(folder, "new-capabilities.bin")
    before, after = records(old), records(new)
    if old != new:
        assert after == before + 1, (folder, before, after)
    print("whole")
)";

TEST(StateFileKills, CatalogFilesHoldOldOrNew)
{
    CrashHome home;
    ListHost host(home, KILL_MODEL_LIST);
    int serial = 0;
    const Clock::duration whole = whole_run([&](int) {
        const std::string alias = "a" + std::to_string(serial++);
        add_deepseek_account(home, alias, host.base());
        const Ending end = run_to_end(home, {"auth", "models", "deepseek/" + alias});
        EXPECT_EQ(end.exit_code, 0) << end.out;
    });

    // The fetch takes most of the run; the three writes come at its end.
    KillMoments moments(whole, crash_seed() + 1, 4, 10);
    const Budget budget(CI_BUDGET);
    Tally tally;
    std::vector<std::string> snapshots;
    const int rounds = kill_rounds(200);
    for (int round = 0; tally.kills < rounds && round < 3 * rounds && !budget.spent(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(crash_seed()));
        const std::string alias = "a" + std::to_string(serial++);
        add_deepseek_account(home, alias, host.base());
        const CatalogFiles old = catalog_files(home);
        const size_t temps = temp_files(home.config()).size();
        const Ending end = run_killed(home, {"auth", "models", "deepseek/" + alias}, moments.next());
        ++(end.killed ? tally.kills : tally.finished);
        if (!end.killed) {
            ASSERT_EQ(end.exit_code, 0);
        }
        const CatalogFiles now = catalog_files(home);
        for (const char* name : {"models.toml", "connections.bin", "capabilities.bin"})
            after_kill(home.config(), home.config() / name, temps, tally);
        ASSERT_TRUE(now.models && now.connections && now.capabilities) << "a file vanished";
        if (now == old) {
            ++tally.old_content;
            continue;
        }
        ++tally.new_content;
        // Each file alone is old or new: the three are written one after the other.
        EXPECT_EQ(accounts::capability_cache_decode(*now.capabilities).status, accounts::CacheLoadStatus::Loaded);
        const fs::path folder = home.scratch() / ("catalog-" + std::to_string(round));
        fs::create_directories(folder);
        std::ofstream(folder / "alias") << alias;
        const auto keep = [&](const char* name, const std::optional<std::string>& before,
                              const std::optional<std::string>& after) {
            if (before)
                std::ofstream(folder / (std::string("old-") + name), std::ios::binary) << *before;
            std::ofstream(folder / (std::string("new-") + name), std::ios::binary) << *after;
        };
        keep("models.toml", old.models, now.models);
        keep("connections.bin", old.connections, now.connections);
        keep("capabilities.bin", old.capabilities, now.capabilities);
        snapshots.push_back(folder.string());
    }
    report(tally, "models.toml, connections.bin, capabilities.bin");
    EXPECT_EQ(output_lines(python_over(CATALOG_READER, snapshots)), std::vector<std::string>(snapshots.size(), "whole"));

    // A later whole run leaves no temporary file of any of them.
    add_deepseek_account(home, "last", host.base());
    const Ending last = run_to_end(home, {"auth", "models", "deepseek/last"});
    EXPECT_EQ(last.exit_code, 0) << last.out;
    EXPECT_EQ(temp_files(home.config()), std::vector<std::string>{});
}

TEST(StateFileKills, SettingsTomlHoldsOldOrNew)
{
    CrashHome home;
    const fs::path settings = home.config() / "settings.toml";
    const auto write_steps = [&](uint32_t steps) {
        return start(self_path(), settings_writer_args(),
                     home.environment({{"QUARNEL_CRASH_SETTINGS_STEPS", std::to_string(steps)}}));
    };
    uint32_t steps = 1;
    const Clock::duration whole = whole_run([&](int) { EXPECT_EQ(write_steps(steps++).finish().exit_code, 0); });

    KillMoments moments(whole, crash_seed() + 2, 2, 10);
    const Budget budget(CI_BUDGET);
    Tally tally;
    std::vector<std::string> snapshots;
    std::vector<std::string> expected;
    const int rounds = kill_rounds(200);
    for (int round = 0; tally.kills < rounds && round < 3 * rounds && !budget.spent(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(crash_seed()));
        const std::string old = read_bytes(settings).value_or("");
        const size_t temps = temp_files(home.config()).size();
        Child child = write_steps(++steps);
        std::this_thread::sleep_for(moments.next());
        const Ending end = child.kill_now();
        ++(end.killed ? tally.kills : tally.finished);
        if (!end.killed) {
            ASSERT_EQ(end.exit_code, 0);
        }
        after_kill(home.config(), settings, temps, tally);
        const std::optional<std::string> now = read_bytes(settings);
        ASSERT_TRUE(now) << "settings.toml vanished";
        if (*now == old) {
            ++tally.old_content;
            continue;
        }
        ++tally.new_content;
        const fs::path snapshot = home.scratch() / ("settings-" + std::to_string(round) + ".toml");
        std::ofstream(snapshot, std::ios::binary) << *now;
        snapshots.push_back(snapshot.string());
        expected.push_back(std::to_string(steps));
    }
    report(tally, "settings.toml");
    const std::string read = python_over(R"(
import sys, tomllib
for path in sys.argv[1:]:
    with open(path, "rb") as f:
        print(tomllib.load(f)["steps"])
)", snapshots);
    EXPECT_EQ(output_lines(read), expected);

    EXPECT_EQ(write_steps(++steps).finish().exit_code, 0);
    EXPECT_EQ(temp_files(home.config()), std::vector<std::string>{});
}

} // namespace
} // namespace quarnel::test::crash
