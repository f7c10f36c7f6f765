// Which project a directory belongs to: every work tree of one repository is one project, found
// by reading `.git`, `commondir` and `config` the way git itself does.
#include "agent/memory/project_identity.h"
#include "agent/permissions/git_dirs.h"
#include "state/fs/session_dir.h"
#include "tests/agent/memory/memory_fixture.h"

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;
using MemoryIdentity = test::MemoryPlace;

TEST(MemoryIdentityPaths, LexicalNormalisation)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"a/./b/../c", "a/c"}, {"../x", "../x"}, {"/..", "/"}, {"/a/../../b", "/b"}, {"a/b/..", "a"}};
    for (const auto& c : cases)
        EXPECT_EQ(path_normalize_lexical(c.in), fs::path(c.out)) << c.in;
}

TEST_F(MemoryIdentity, EveryWorkTreeOfARepositoryIsOneProject)
{
    const fs::path main = dir / "main";
    fs::create_directories(main / "src" / "deep");
    git(main, {"init", "-q"});
    write(main / "f", "x");
    git(main, {"add", "f"});
    git(main, {"commit", "-qm", "one"});
    git(main, {"worktree", "add", "-q", (dir / "linked").string()});

    EXPECT_EQ(project_key_root(main / "src" / "deep"), main);
    EXPECT_EQ(project_key_root(dir / "linked"), main);
    // git's own answer for the linked work tree's common directory.
    const std::string common = git(dir / "linked", {"rev-parse", "--git-common-dir"});
    EXPECT_EQ(path_normalize_lexical(git_common_dir(dir / "linked")->common),
              path_normalize_lexical(fs::path(std::string(common.substr(0, common.find_last_not_of("\n") + 1)))));
    EXPECT_EQ(memory_store_path_for(dir / "data", dir / "linked"),
              state::session_dir_for_project(dir / "data", main) / "memory");
}

TEST_F(MemoryIdentity, SeparateGitDirAndCoreWorktree)
{
    // A work tree whose repository directory lives elsewhere and names no work tree.
    fs::create_directories(dir / "tree");
    git(dir.path(), {"init", "-q", "--separate-git-dir", (dir / "store.git").string(), (dir / "tree").string()});
    EXPECT_EQ(project_key_root(dir / "tree"), dir / "tree");

    // A common directory not named .git whose config names the work tree (quoted, relative).
    const fs::path bare = dir / "repo.git";
    write(bare / "config", "[core]\n\tbare = false\n[Core]\n  WorkTree = \"../checkout\"\n[core \"sub\"]\nworktree = x\n");
    EXPECT_EQ(git_main_worktree(bare), dir / "checkout");
    write(bare / "config", "[core]\nworktree = a\nworktree = \"\"\n");
    EXPECT_EQ(git_main_worktree(bare), std::nullopt); // two quotes only count as absent
    write(bare / "commondir", "..");
    EXPECT_EQ(git_main_worktree(bare), std::nullopt); // a linked work tree's directory
}

TEST_F(MemoryIdentity, ADotGitFileWithoutGitdirIsOutsideGit)
{
    const fs::path odd = dir / "odd";
    write(odd / ".git", "not a pointer\n");
    EXPECT_FALSE(git_common_dir(odd));
    EXPECT_EQ(project_key_root(odd / "."), odd / ".");
}

} // namespace
} // namespace quarnel::agent
