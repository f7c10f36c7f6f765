#include "mcp/config/git_origin.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::mcp {
namespace {

TEST(McpGitOrigin, AddressesAreCleanedOrRefused)
{
    struct Case {
        std::string remote;
        std::optional<std::string> clean;
    };
    const Case cases[] = {
        {"https://user:secret@github.com/o/r.git\n", "https://github.com/o/r.git"},
        {"https://github.com/o/r@v1", "https://github.com/o/r@v1"},
        {"ssh://a@b@host/x", "ssh://host/x"},
        {"git@github.com:o/r.git", "git@github.com:o/r.git"},
        {"https://host/a b", std::nullopt},
        {"https://host/é", std::nullopt},
        {"   ", std::nullopt},
        {std::string(512, 'a'), std::string(512, 'a')},
        {std::string(513, 'a'), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(git_origin_clean(c.remote), c.clean) << c.remote;
}

TEST(McpGitOrigin, ReadFromTheCheckoutWithGit)
{
    quarnel::test::TempDir dir;
    const auto git = [&](const std::vector<std::string>& args) {
        quarnel::test::ProgramRun run;
        run.args = {"-C", dir.path().string()};
        run.args.insert(run.args.end(), args.begin(), args.end());
        return quarnel::test::run_program("/usr/bin/git", run);
    };
    EXPECT_EQ(git_origin_lookup(dir.path()), std::nullopt); // no checkout
    ASSERT_EQ(git({"init", "-q"}).exit_code, 0);
    EXPECT_EQ(git_origin_lookup(dir.path()), std::nullopt); // no origin
    ASSERT_EQ(git({"remote", "add", "origin", "https://me:pw@example.com/team/repo.git"}).exit_code, 0);
    EXPECT_EQ(git_origin_lookup(dir.path()), "https://example.com/team/repo.git");
}

} // namespace
} // namespace quarnel::mcp
