// A proof goal's evidence commands against a real git repository: run on the working tree, and on
// a scratch worktree of the base commit when the code changed; a fix counts only when a command
// was red there for a reason other than a failed build; the scratch directories go afterwards.
#include "turn/goal/evidence_runs.h"

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>

namespace quarnel::turn {
namespace {

namespace fs = std::filesystem;

class EvidenceRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::canonical(tmp.path()) / "repo";
        fs::create_directories(root / "sub");
        git({"init", "-q", "-b", "main"});
        write("f.txt", "bug\n");
        write("sub/here.txt", "here\n");
        git({"add", "-A"});
        git({"commit", "-q", "-m", "start"});
        base = git({"rev-parse", "HEAD"});
    }
    std::string git(std::vector<std::string> args)
    {
        quarnel::test::ProgramRun run;
        run.args = {"git", "-C", root.string(), "-c", "user.name=t", "-c", "user.email=t@example.invalid",
                    "-c", "commit.gpgsign=false"};
        run.args.insert(run.args.end(), args.begin(), args.end());
        run.unset = {"GIT_DIR", "GIT_INDEX_FILE", "GIT_WORK_TREE"};
        const quarnel::test::ProgramOutput out = quarnel::test::run_program("/usr/bin/env", run);
        EXPECT_EQ(out.exit_code, 0) << out.err;
        std::string text = out.out;
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
    void write(const std::string& name, const std::string& text) { std::ofstream(root / name) << text; }
    EvidenceOutcome step(ProofVerdict verdict, std::vector<std::string> commands, const fs::path& cwd = {})
    {
        EvidencePlace place{cwd.empty() ? root : cwd, std::chrono::seconds(60), stop};
        return evidence_runs_step(place, verdict, base, commands);
    }

    quarnel::test::TempDir tmp;
    fs::path root;
    std::string base;
    ai::http::SharedFlag stop = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(EvidenceRuns, AFixIsRedOnTheBaseTreeAndGreenNowAndTheScratchTreeIsGone)
{
    write("f.txt", "fixed\n"); // uncommitted: the snapshot sees it
    const EvidenceOutcome outcome = step(ProofVerdict::Proven, {"grep -q fixed f.txt"});
    const auto* runs = std::get_if<std::vector<EvidenceRun>>(&outcome);
    ASSERT_NE(runs, nullptr) << (std::holds_alternative<EvidenceNotYet>(outcome) ? std::get<EvidenceNotYet>(outcome).reason : "");
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ((*runs)[0].now.exit_code, 0);
    ASSERT_TRUE((*runs)[0].base);
    EXPECT_EQ((*runs)[0].base->exit_code, 1);
    EXPECT_TRUE(base_run_red_found(*runs));
    EXPECT_FALSE(fs::exists(root / "target")); // it was not there before
    EXPECT_EQ(git({"worktree", "list", "--porcelain"}).find("prove-base-"), std::string::npos);
}

TEST_F(EvidenceRuns, ABaseThatFailsToBuildIsNotRed)
{
    write("f.txt", "fixed\n");
    const EvidenceOutcome outcome =
        step(ProofVerdict::Proven, {"grep -q fixed f.txt || { echo 'error: could not compile `x`'; exit 101; }"});
    const auto* not_yet = std::get_if<EvidenceNotYet>(&outcome);
    ASSERT_NE(not_yet, nullptr);
    EXPECT_TRUE(not_yet->reason.starts_with("the code changed during the goal, and no EVIDENCE command fails on the tree"))
        << not_yet->reason;
}

TEST_F(EvidenceRuns, NoCommandsUnchangedOrChangedTree)
{
    const EvidenceOutcome same = step(ProofVerdict::Proven, {});
    ASSERT_TRUE(std::holds_alternative<std::vector<EvidenceRun>>(same));
    EXPECT_TRUE(std::get<std::vector<EvidenceRun>>(same).empty());

    write("f.txt", "fixed\n");
    const EvidenceOutcome changed = step(ProofVerdict::Proven, {});
    ASSERT_TRUE(std::holds_alternative<EvidenceNotYet>(changed));
    EXPECT_EQ(std::get<EvidenceNotYet>(changed).reason.size(), 147u);
    // A disproven verdict never weighs the base.
    EXPECT_TRUE(std::holds_alternative<std::vector<EvidenceRun>>(step(ProofVerdict::Disproven, {})));
}

TEST_F(EvidenceRuns, ACommandRedNowEndsTheStepWithoutBaseRuns)
{
    write("f.txt", "fixed\n");
    const EvidenceOutcome outcome = step(ProofVerdict::Proven, {"true", "echo nope; false"});
    const auto* not_yet = std::get_if<EvidenceNotYet>(&outcome);
    ASSERT_NE(not_yet, nullptr);
    EXPECT_EQ(not_yet->reason, "`echo nope; false`: exit 1");
    ASSERT_TRUE(not_yet->check_run);
    EXPECT_EQ(not_yet->check_run->text, "nope");
    EXPECT_FALSE(fs::exists(root / "target"));
}

TEST_F(EvidenceRuns, BaseRunsKeepTheSubdirectoryAndShareAnExistingTargetDirectory)
{
    fs::create_directories(root / "target");
    write("f.txt", "fixed\n");
    const fs::path seen = fs::canonical(tmp.path()) / "seen";
    const std::string command = "printf '%s|%s\\n' \"$CARGO_TARGET_DIR\" \"$(basename \"$PWD\")\" >> '" + seen.string() +
                                "'; test -f here.txt && grep -q fixed ../f.txt";
    ::unsetenv("CARGO_TARGET_DIR");
    const EvidenceOutcome outcome = step(ProofVerdict::Proven, {command}, root / "sub");
    ASSERT_TRUE(std::holds_alternative<std::vector<EvidenceRun>>(outcome))
        << (std::holds_alternative<EvidenceNotYet>(outcome) ? std::get<EvidenceNotYet>(outcome).reason : "");
    // Now: no variable, in sub; on the base tree: the root's target directory, in sub too.
    EXPECT_EQ(quarnel::test::read_file(seen), "|sub\n" + (root / "target").string() + "|sub\n");
    EXPECT_TRUE(fs::is_directory(root / "target")); // it was there before, so it stays
    EXPECT_TRUE(fs::is_empty(root / "target" / "scratch"));
}

// A `target` or `target/scratch` link that came with the checkout takes no scratch worktree: the
// base's tree and its commands would land among the person's files where it points.
TEST_F(EvidenceRuns, ACommittedScratchLinkTakesNoWorktree)
{
    const fs::path outside = fs::canonical(tmp.path()) / "home";
    for (const std::string link : {"target", "target/scratch"}) {
        SCOPED_TRACE(link);
        fs::remove_all(root / "target");
        fs::remove_all(outside);
        fs::create_directories(outside);
        fs::create_directories((root / link).parent_path());
        fs::create_directory_symlink(outside, root / link);
        git({"add", "-A"});
        git({"commit", "-q", "-m", "link " + link});
        write("f.txt", "fixed\n");
        const fs::path seen = fs::canonical(tmp.path()) / "seen";
        fs::remove(seen);
        const EvidenceOutcome outcome =
            step(ProofVerdict::Proven, {"pwd >> '" + seen.string() + "'; grep -q fixed f.txt"});
        const auto* not_yet = std::get_if<EvidenceNotYet>(&outcome);
        ASSERT_NE(not_yet, nullptr);
        EXPECT_EQ(not_yet->reason, "`" + (root / link).string() +
                                       "` is a link that came with the checkout or leads to no folder: no worktree of " +
                                       base + " is made through it");
        EXPECT_EQ(quarnel::test::read_file(seen), root.string() + "\n"); // the run now, none on the base
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_TRUE(fs::is_symlink(root / link));
    }
}

TEST_F(EvidenceRuns, OutsideAnyRepositoryOrWithAForgedBase)
{
    quarnel::test::TempDir plain;
    const EvidenceOutcome outside =
        evidence_runs_step({plain.path(), std::chrono::seconds(60), stop}, ProofVerdict::Proven, base, {"true"});
    ASSERT_TRUE(std::holds_alternative<EvidenceNotYet>(outside));
    EXPECT_EQ(std::get<EvidenceNotYet>(outside).reason, "the session's directory is in no git repository");

    // A base commit comes from a journal: an option-like text never reaches git as one.
    base = "--output=/tmp/x";
    const EvidenceOutcome forged = step(ProofVerdict::Proven, {"true"});
    ASSERT_TRUE(std::holds_alternative<EvidenceNotYet>(forged));
    EXPECT_EQ(std::get<EvidenceNotYet>(forged).reason, "no worktree of --output=/tmp/x could be made");
    EXPECT_FALSE(fs::exists(root / "target"));
}

} // namespace
} // namespace quarnel::turn
