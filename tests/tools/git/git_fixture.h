// tests/tools/git/git_fixture.h: a scratch git repository (with a bare "origin" when asked) that
// the git tests drive with the real git program.
#pragma once

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quarnel::tools::git::test {

namespace fs = std::filesystem;

// Fixture that gives a test its own temporary folder holding a repository on branch main without
// commits. Helpers run the git program in it, so the tests compare against git's own answers.
class GitRepo : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Resolved first, because a temporary folder may be reached through a symbolic link, and
        // git reports the resolved path of a working tree.
        base = fs::canonical(tmp.path());
        repo = base / "repo";
        fs::create_directories(repo);
        ASSERT_EQ(git({"init", "-q", "-b", "main"}).exit_code, 0);
    }

    quarnel::test::ProgramOutput git_at(const fs::path& dir, std::vector<std::string> args)
    {
        quarnel::test::ProgramRun run;
        // The identity is given with -c and so holds for this one call. Nothing is written to the
        // repository's config, and git started by the code under test does not see it.
        run.args = {"git", "-C", dir.string(), "-c", "user.name=tester", "-c", "user.email=t@example.invalid",
                    "-c", "commit.gpgsign=false", "-c", "init.defaultBranch=main"};
        run.args.insert(run.args.end(), args.begin(), args.end());
        // With these set, for instance when the tests run from a git hook, git would work on
        // another repository than the one -C points to.
        run.unset = {"GIT_DIR", "GIT_INDEX_FILE", "GIT_WORK_TREE"};
        return quarnel::test::run_program("/usr/bin/env", run);
    }
    quarnel::test::ProgramOutput git(std::vector<std::string> args) { return git_at(repo, std::move(args)); }
    std::string git_out(std::vector<std::string> args)
    {
        std::string out = git(std::move(args)).out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }
    void write(const std::string& name, const std::string& text)
    {
        fs::create_directories((repo / name).parent_path());
        std::ofstream(repo / name, std::ios::binary) << text;
    }
    void commit_all(const std::string& message)
    {
        // A failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_EQ(git({"add", "-A"}).exit_code, 0);
        ASSERT_EQ(git({"commit", "-q", "-m", message}).exit_code, 0);
    }
    // A bare repository as "origin", with main pushed to it.
    void add_origin()
    {
        origin = base / "origin.git";
        ASSERT_EQ(git_at(base, {"init", "-q", "--bare", origin.string()}).exit_code, 0);
        ASSERT_EQ(git({"remote", "add", "origin", origin.string()}).exit_code, 0);
        // Needs a commit on main, so commit_all has to come before add_origin.
        ASSERT_EQ(git({"push", "-q", "-u", "origin", "main"}).exit_code, 0);
    }

    quarnel::test::TempDir tmp;
    fs::path base;
    fs::path repo;
    fs::path origin;
};

} // namespace quarnel::tools::git::test
