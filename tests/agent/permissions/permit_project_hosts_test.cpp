#include "agent/permissions/project_hosts.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quarnel::agent {
namespace {

TEST(ProjectHosts, AddressesGiveEntries)
{
    struct Case {
        std::string_view address;
        std::optional<std::string> entry;
    };
    const Case cases[] = {
        {"git@github.com:owner/repo.git", "github.com/owner/repo"},
        {"git+ssh://git@github.com/owner/repo.git", "github.com/owner/repo"},
        {"https://GitHub.com/owner/repo/tree/main", "github.com/owner/repo"},
        {"https://git.example.org/group/sub/project.git", "git.example.org"},
        {"https://gitlab.com/group/sub/project.git", "gitlab.com/group/sub"},
        {"https://registry.npmjs.org/pkg", "registry.npmjs.org"},
        {"https://gist.github.com/abc/def", std::nullopt},
        {"https://www.npmjs.com/package/x", std::nullopt},
        {"https://crates.io/crates/x", std::nullopt},
        {"file:///srv/repo.git", std::nullopt},
        {"FILE://host/repo", std::nullopt},
        {"/srv/repo.git", std::nullopt},
        {"../sibling/repo", std::nullopt},
        {"C:\\repos\\x", std::nullopt},
        {"owner/repo", "github.com/owner/repo"},
        {"gitlab:team/app", "gitlab.com/team/app"},
        {"https://github.com/owner", std::nullopt},
        {"https://github.com/owner/..", std::nullopt},
        {"ssh://user@host.example.com:2222/x.git", "host.example.com"},
        {"https://-bad.example.com/x", std::nullopt},
        {"https://localhost/x", std::nullopt},
        {"https://exa_mple.com/x", std::nullopt},
        {"https://host.example.com?x=/a#b", "host.example.com"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(project_host_entry(c.address), c.entry) << c.address;
}

TEST(ProjectHosts, ConfigLineKeepsEightDistinctInOrder)
{
    std::string config = "[core]\n\turl = https://not-a-remote.example.com/x\n";
    config += "[remote \"origin\"]\n\turl = git@github.com:owner/repo.git\n";
    config += "\tpushurl = \"https://github.com/owner/repo\"\n";
    for (int i = 0; i < 10; ++i)
        config += "[remote \"m" + std::to_string(i) + "\"]\n  url=https://h" + std::to_string(i) + ".example.com/r\n";
    EXPECT_EQ(project_hosts_line_from_config(config),
              "project's own hosts (from its git remotes): github.com/owner/repo, h0.example.com, h1.example.com, "
              "h2.example.com, h3.example.com, h4.example.com, h5.example.com, h6.example.com");
    EXPECT_EQ(project_hosts_line_from_config("[remote-x]\nurl = https://a.example.com\n[Remote \"o\"]\nurl = "
                                             "https://b.example.com\n"),
              "");
}

int project_hosts_git(std::vector<std::string> args)
{
    quarnel::test::ProgramRun run;
    run.args = std::move(args);
    run.env = {{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    run.args.insert(run.args.begin(), "git");
    return quarnel::test::run_program("/usr/bin/env", run).exit_code;
}

TEST(ProjectHosts, ReadFromARealRepositoryAndItsWorktree)
{
    quarnel::test::TempDir tmp;
    const std::filesystem::path repo = tmp.path() / "repo";
    std::filesystem::create_directories(repo / "sub");
    ASSERT_EQ(project_hosts_git({"init", "-q", repo.string()}), 0);
    ASSERT_EQ(project_hosts_git({"-C", repo.string(), "remote", "add", "origin",
                                 "git@github.com:acme/widget.git"}),
              0);
    EXPECT_EQ(project_hosts_line(repo / "sub"), "project's own hosts (from its git remotes): github.com/acme/widget");
    EXPECT_EQ(project_hosts_line(tmp.path()), "");

    ASSERT_EQ(project_hosts_git({"-C", repo.string(), "-c", "user.name=t", "-c", "user.email=t@e", "commit",
                                 "-q", "--allow-empty", "-m", "x"}),
              0);
    const std::filesystem::path tree = tmp.path() / "tree";
    ASSERT_EQ(project_hosts_git({"-C", repo.string(), "worktree", "add", "-q", tree.string()}), 0);
    EXPECT_EQ(project_hosts_line(tree), "project's own hosts (from its git remotes): github.com/acme/widget");
}

} // namespace
} // namespace quarnel::agent
