// The update decision over a managed command on disk (a file carrying a stamp, named by the
// receipt): release and developer builds, "anyway", the fall-back to the program's own build,
// and the history check's memory of refusals.
#include "agent/update/update_decision.h"

#include <fstream>
#include <gtest/gtest.h>

#include "agent/update/install_receipt.h"
#include "tests/support/temp_dir.h"

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// Decides for one release at a time whether to install, skip or keep, against a command that
// really lies on disk. install writes a file with a stamp in it and the receipt naming that file;
// update_decision then compares the release with what it finds there, or with the program's own
// build when no command is managed. Refusals of the history check are remembered outside the
// fixture, through functions that take no handle, and later decisions consult them.
constexpr uint64_t DAY = 86400;

BuildStamp stamp(std::string version, std::string commit, uint64_t time, std::string channel = "nightly")
{
    return BuildStamp{std::move(version), std::move(commit), "", std::move(channel), "", time, 1, 1, std::nullopt};
}

// Leaves out the full commit and the target, which read back as empty, and writes f and abi as the
// 1 that stamp() sets. A stamp read from the file therefore equals the one installed.
std::string stamp_json(const BuildStamp& s)
{
    return "{\"v\":\"" + s.version + "\",\"c\":\"" + s.short_commit + "\",\"d\":" + std::to_string(s.build_time) +
           ",\"ch\":\"" + s.channel + "\",\"f\":1,\"abi\":1}";
}

class Decision : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path command() const { return dir / "bin" / "quarnel.exe"; }
    fs::path state_dir() const { return dir / "data"; }
    InstallPaths paths() const { return {command(), state_dir()}; }

    // Opening the file empties it, so a further install replaces the earlier command. The source
    // goes into the receipt and, with the stamp, settles whether the command counts as a
    // developer's.
    void install(const BuildStamp& s, const std::string& source = "site")
    {
        fs::create_directories(command().parent_path());
        std::ofstream(command(), std::ios::binary) << "ELF..." << std::string(STAMP_MARKER) << stamp_json(s);
        ASSERT_TRUE(install_receipt_write(command(), state_dir(), {s.channel, source}));
    }
};

TEST_F(Decision, TheManagedCommandAndItsDeveloperMark)
{
    EXPECT_EQ(managed_command_state(paths()), std::unexpected(std::string("the command was not installed by quarnel")));
    install(stamp("0.142.0", "aaaaaaa", DAY));
    std::expected<ManagedCommand, std::string> state = managed_command_state(paths());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->stamp, stamp("0.142.0", "aaaaaaa", DAY));
    EXPECT_FALSE(state->developer);
    EXPECT_TRUE(state->exists);
    // A receipt exists by now, but for another path, and that counts the same as having none.
    EXPECT_EQ(managed_command_state({dir / "elsewhere.exe", state_dir()}),
              std::unexpected(std::string("the command was not installed by quarnel")));
    install(stamp("0.142.0", "aaaaaaa", DAY), "xtask");
    EXPECT_TRUE(managed_command_state(paths())->developer) << "the developers' install tool marks it";
}

TEST_F(Decision, TableOfReleasesAgainstTheCommand)
{
    const BuildStamp own = stamp("0.142.0", "aaaaaaa", DAY);
    // A release command is replaced by a later build of the same version: day 2 beats day 1. A
    // developer command compares by version alone, so 0.142.0 against 0.142.0 is a skip until
    // anyway is set. With anyway a newer developer command still stays. A skip carries a label
    // when the installed command is a newer build than the one running.
    struct Case {
        const char* name;
        BuildStamp command;
        std::string source;
        BuildStamp release;
        bool anyway;
        UpdateDecision expected;
    } cases[] = {
        {"a later build of the same version", own, "site", stamp("0.142.0", "bbbbbbb", 2 * DAY), false,
         DecisionInstall{false}},
        {"a developer command: the same version is not newer", own, "xtask", stamp("0.142.0", "bbbbbbb", 2 * DAY),
         false, DecisionSkip{}},
        {"...unless anyway", own, "xtask", stamp("0.142.0", "bbbbbbb", 2 * DAY), true, DecisionInstall{true}},
        {"a newer developer command stays even anyway", stamp("0.143.0", "ccccccc", DAY, "dev"), "site",
         stamp("0.142.0", "bbbbbbb", 2 * DAY), true, DecisionSkip{"0.143.0\u00b7ccccccc\t"}},
        {"the command is this build; the release older", own, "site", stamp("0.141.0", "ddddddd", 3 * DAY), false,
         DecisionSkip{}},
        {"another newer build is installed", stamp("0.150.0", "eeeeeee", DAY), "site",
         stamp("0.149.0", "fffffff", 3 * DAY), false, DecisionSkip{"0.150.0\u00b7eeeeeee\t"}},
    };
    for (const Case& c : cases) {
        // Each case needs its own command and receipt on disk, replacing those of the case before.
        install(c.command, c.source);
        EXPECT_EQ(update_decision(c.release, paths(), c.anyway, own), c.expected) << c.name;
    }
}

TEST_F(Decision, WithoutAManagedCommandTheOwnBuildDecides)
{
    const BuildStamp own = stamp("0.142.0", "aaaaaaa", DAY);
    EXPECT_EQ(update_decision(stamp("0.143.0", "b", DAY), std::nullopt, false, own), UpdateDecision(DecisionInstall{}));
    EXPECT_EQ(update_decision(own, std::nullopt, false, own), UpdateDecision(DecisionSkip{}));
    EXPECT_EQ(update_decision(stamp("0.141.0", "b", DAY), paths(), false, own), UpdateDecision(DecisionSkip{}))
        << "no receipt: the own build, which is newer";
    // With neither a command nor an own build there is nothing to compare with, so even a newer
    // release is skipped.
    EXPECT_EQ(update_decision(stamp("0.143.0", "b", DAY), std::nullopt, false, std::nullopt),
              UpdateDecision(DecisionSkip{}));
}

TEST_F(Decision, ARefusedReleaseIsKeptWithoutANewCheck)
{
    const BuildStamp command = stamp("0.142.0", "1234567", DAY);
    const BuildStamp release = stamp("0.143.0", "7654321", 2 * DAY);
    install(command);
    // 1234567 matches the start of the first line and not the second, which makes exactly one
    // match.
    EXPECT_FALSE(history_commits_check("1234567890abcdef\nfedcba\n", release, command)) << "on exactly one line";
    const std::optional<DecisionKept> refused = history_commits_check("abcdef0\n", release, command);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, "your build 0.142.0\u00b71234567 is not in 0.143.0\u00b77654321's history: it is kept");
    // No commit list is passed here: the refusal comes from memory. By version alone 0.143.0 would
    // be installed over 0.142.0.
    EXPECT_EQ(update_decision(release, paths(), false, std::nullopt), UpdateDecision(*refused));
    EXPECT_TRUE(history_commits_check("1234567\n1234567aa\n", stamp("0.144.0", "x", DAY), command))
        << "two matching lines are no proof";
    EXPECT_FALSE(history_commits_check("", release, std::nullopt)) << "without a stamp of yours the check passes";
    // The memory keeps the last 8 refusals.
    for (int i = 0; i < 8; ++i)
        history_memo_remember(stamp("1." + std::to_string(i), "r", DAY), command, "m");
    // Eight new refusals have pushed this one out, while 1.0, the first of the eight, is still
    // held.
    EXPECT_FALSE(history_memo_lookup(release, command));
    EXPECT_TRUE(history_memo_lookup(stamp("1.0", "r", DAY), command));
}

TEST(CommitLines, MatchOnTheShorterOfAtLeastSeven)
{
    EXPECT_TRUE(commit_line_match("  7f9d374abcdef  ", "7f9d374"));
    // The comparison works both ways: either the line or the commit may be the shorter one.
    EXPECT_TRUE(commit_line_match("7f9d374", "7fe8dad152878a1f8"));
    // Equal texts, but six characters are too few to count as a match.
    EXPECT_FALSE(commit_line_match("7f9d37", "7f9d37"));
    EXPECT_FALSE(commit_line_match("7F9D374", "7f9d374"));
}

} // namespace
} // namespace quarnel::agent
