/*
 * Checks how a tool call, given as a tool name and JSON arguments, is turned into what the call
 * acts on: a command, a path, an MCP tool, a subagent type, a web address or nothing. The first
 * tests compare plain results against a fixed working directory. The `TouchedPaths` tests build a
 * real directory tree with symbolic links, follow a path to the place on disk it reaches, and
 * expect places in the work in the session's own spelling. Answers are kept in the session's
 * location cache, which the fixture sets up first.
 */
#include "agent/permissions/call_target.h"

#include "agent/permissions/gate.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

TEST(CallTargets, EveryToolOfTheTable)
{
    const fs::path wd = "/w/proj";
    // For `git`, a `cwd` outside the working directory is itself the target, so `../other` gives
    // `/w/other` and `path` is dropped; `sub` lies inside and gives `/w/proj/sub/x`. For `read`, a
    // line range such as `:10-20` is cut off the path, but with `symbol` given the text is kept
    // whole.
    const struct {
        std::string_view tool;
        std::string_view arguments;
        CallTarget target;
    } cases[] = {
        {"bash", R"({"command": "ls -la"})", TargetCommand{"ls -la"}},
        {"job_start", "{}", TargetCommand{""}},
        {"gh", R"({"op": " pr_view ", "repo": "  ", "pr": 12})", TargetCommand{"gh pr_view 12"}},
        {"gh", "{}", TargetCommand{"gh"}},
        {"git", R"({"cwd": "../other", "path": "x"})", TargetPath{"/w/other"}},
        {"git", R"({"cwd": "sub", "path": "x"})", TargetPath{"/w/proj/sub/x"}},
        {"read", R"({"path": "src/main.rs:10-20"})", TargetPath{"/w/proj/src/main.rs"}},
        {"read", R"({"path": "src/main.rs:10-20", "symbol": "f"})", TargetPath{"/w/proj/src/main.rs:10-20"}},
        {"read", R"({"path": "a.json:1-3,4-9"})", TargetPath{"/w/proj/a.json"}},
        {"grep", "{}", TargetPath{"/w/proj"}},
        // Trimmed as grep trims it before it searches: " ../.ssh" is searched at ../.ssh.
        {"grep", R"({"path": " ../.ssh"})", TargetPath{"/w/.ssh"}},
        {"grep", R"({"path": "  "})", TargetPath{"/w/proj"}},
        {"find", R"({"path": "../x/./y"})", TargetPath{"/w/x/y"}},
        {"edit", "{}", TargetPath{"/w/proj"}},
        {"write", R"({"path": "/etc/x"})", TargetPath{"/etc/x"}},
        {"image_generate", R"({"out": "  "})", TargetPath{"/w/proj/image.png"}},
        // Trimmed as the image run trims it before it writes.
        {"image_generate", R"({"out": " /etc/x.png"})", TargetPath{"/etc/x.png"}},
        {"image_generate", R"({"out": "\u00a0../x.png "})", TargetPath{"/w/x.png"}},
        {"mcp_call", "{}", TargetMcp{":"}},
        {"mcp_call", R"({"server": "s", "tool": "t"})", TargetMcp{"s:t"}},
        {"task", "{}", TargetSubagentType{"general"}},
        {"web_fetch", R"({"url": "https://EXAMPLE.com/A"})", TargetWeb{"example.com", "https://EXAMPLE.com/A"}},
        {"web_fetch", R"({"url": "ftp://x"})", TargetWeb{"", "ftp://x"}},
        {"todo", R"({"path": "x"})", TargetNone{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(permit_call_target(c.tool, c.arguments, wd), c.target) << c.tool << " " << c.arguments;
}

TEST(CallTargets, EveryToolGivesItsPathArgument)
{
    const fs::path wd = "/w/proj";
    // Whatever the length of the tool's name, its `path` argument is its path.
    for (std::string_view tool : {"edit", "write", "outline", "json_query", "memory_write", "linear_issue",
                                  "session_search", "something_else"})
        EXPECT_EQ(call_path_argument(tool, R"({"path": "src/../a.txt"})", wd), fs::path("/w/proj/src/../a.txt")) << tool;
    EXPECT_EQ(call_path_argument("edit", "{}", wd), wd);
    // The default for `grep` is `.`, joined but not normalised. Paths compare element by element,
    // so `/w/proj/.` is not equal to `/w/proj`.
    EXPECT_EQ(call_path_argument("grep", "{}", wd), fs::path("/w/proj/."));
    EXPECT_EQ(call_path_argument("image_generate", "{}", wd), fs::path("/w/proj/image.png"));
    EXPECT_EQ(call_path_argument("image_generate", R"({"out": " /etc/x.png"})", wd), fs::path("/etc/x.png"));
    EXPECT_EQ(call_path_argument("ssh_put", R"({"local": "out/", "path": "no"})", wd), fs::path("/w/proj/out/"));
    EXPECT_EQ(call_path_argument("ssh_run", R"({"stdin_file": "in.txt"})", wd), fs::path("/w/proj/in.txt"));
}

TEST(CallTargets, SshLocalArguments)
{
    // The first word is the access to the local side: `ssh_put` reads a local file to send it, and
    // `ssh_get` writes the one it fetches. `ssh_run` has a local file only when `stdin_file` is
    // not empty.
    EXPECT_EQ(ssh_local_path_arg("ssh_put", "{}"), (SshLocalArg{"read", "local"}));
    EXPECT_EQ(ssh_local_path_arg("ssh_get", "{}"), (SshLocalArg{"write", "local"}));
    EXPECT_EQ(ssh_local_path_arg("ssh_run", R"({"stdin_file": "x"})"), (SshLocalArg{"read", "stdin_file"}));
    EXPECT_FALSE(ssh_local_path_arg("ssh_run", R"({"stdin_file": ""})"));
    EXPECT_FALSE(ssh_local_path_arg("bash", R"({"stdin_file": "x"})"));
}

// Builds one tree with two spellings: the directories lie under `real`, while the session works
// through the link `alias`. A resolved path therefore has to be turned back into the session's
// spelling before it can be matched with `working_dir`.
class TouchedPaths : public ::testing::Test {
protected:
    TouchedPaths()
    {
        real = tmp.path() / "real";
        fs::create_directories(real / "proj" / "src");
        fs::create_symlink(real, tmp.path() / "alias");
        session.working_dir = tmp.path() / "alias" / "proj";
        session.config_dir = tmp.path() / "cfg";
        fs::create_directories(*session.config_dir);
        session.location_cache.emplace();
    }
    quarnel::test::TempDir tmp;
    fs::path real;
    PermitSession session;
};

TEST_F(TouchedPaths, ALinkIntoTheWorkIsWrittenUnderTheWorkingDirectory)
{
    fs::create_symlink(real / "proj" / "src", tmp.path() / "shortcut");
    const std::string args = R"({"path": ")" + (tmp.path() / "shortcut" / "a.rs").string() + R"("})";
    EXPECT_EQ(permit_touched_path(session, "write", args), session.working_dir / "src" / "a.rs");
    // A link inside the work that points at the configuration directory is caught.
    fs::create_symlink(*session.config_dir, real / "proj" / "cfg-link");
    EXPECT_EQ(permit_touched_path(session, "write", R"({"path": "cfg-link/auth.json"})"),
              *session.config_dir / "auth.json");
    // A directory above the working directory reached through the link keeps the session's spelling.
    EXPECT_EQ(permit_touched_path(session, "read", R"({"path": ")" + real.string() + R"("})"), tmp.path() / "alias");
    EXPECT_FALSE(permit_touched_path(session, "bash", R"({"command": "ls"})"));
    // One entry for each of the four calls: the bash call has no path, and that empty answer is
    // stored too.
    EXPECT_EQ(session.location_cache->size(), 4u);
}

TEST_F(TouchedPaths, TheSameCallResolvesOnce)
{
    const std::string args = R"({"path": "src/a.rs"})";
    const auto first = permit_touched_path(session, "write", args);
    fs::remove(tmp.path() / "alias");
    fs::create_directories(tmp.path() / "alias");
    EXPECT_EQ(permit_touched_path(session, "write", args), first);
    EXPECT_EQ(session.location_cache->size(), 1u);
}

TEST_F(TouchedPaths, AnotherLetterCaseIsAnotherPlaceWhereTheDiskSaysSo)
{
    // Beside the working directory, not inside it, on a file system that tells the two apart.
    fs::create_directories(real / "PROJ");
    ASSERT_FALSE(fs::equivalent(real / "PROJ", real / "proj")) << "the test needs a file system that tells case apart";
    std::ofstream(real / "PROJ" / "secret") << "x\n";
    EXPECT_EQ(permit_touched_path(session, "read", R"({"path": "../PROJ/secret"})"), real / "PROJ" / "secret");
    // No `Proj` exists on disk; the name is still kept as written and not matched to `proj`, or
    // the call would seem to lie inside the work.
    EXPECT_EQ(permit_touched_path(session, "write", R"({"path": "../Proj/new.txt"})"), real / "Proj" / "new.txt");
}

TEST_F(TouchedPaths, APathTheDiskCannotFollowIsUnplaced)
{
    // A link to a deep directory: joined to it, a name makes a path longer than the system takes,
    // so the look below it fails, while the kernel follows the short path through the link.
    fs::path deep = real / "proj";
    fs::path body;
    // Each step adds 201 characters, so the loop ends with `deep` between 3800 and 4000, still
    // short enough to create. The two names added later bring 502 more with their slashes, at
    // least 4302 in all, above the 4096 that Linux allows for a path.
    while (deep.native().size() < 3800) {
        deep /= std::string(200, 'd');
        body /= std::string(200, 'd');
        fs::create_directory(deep);
    }
    // A relative link target starts at the link's own directory, which is why `body` leaves out
    // `real/proj`.
    fs::create_symlink(body, real / "proj" / "far");
    const auto near = permit_touched_location(session, "read", R"({"path": "far"})");
    ASSERT_TRUE(near);
    EXPECT_FALSE(near->unplaced);
    const std::string rest = std::string(250, 'e') + "/" + std::string(250, 'e');
    const auto far = permit_touched_location(session, "read", R"({"path": "far/)" + rest + R"("})");
    ASSERT_TRUE(far);
    EXPECT_TRUE(far->unplaced);
}

TEST_F(TouchedPaths, ALoopOfLinksStops)
{
    fs::create_symlink(tmp.path() / "b", tmp.path() / "a");
    fs::create_symlink(tmp.path() / "a", tmp.path() / "b");
    uint32_t links = 0;
    // The count is passed by reference and goes on through the nested resolutions; without a limit
    // on it, `a` and `b` would lead to each other for ever.
    const fs::path resolved = path_resolve_links(tmp.path() / "a" / "x", links);
    EXPECT_GT(links, PATH_LINKS_MAX);
    // The innermost resolution stops at the link's own name; the outer one adds its own rest.
    EXPECT_EQ(resolved.filename(), "x");
    const fs::path link = resolved.parent_path().filename();
    // The two links alternate, so the name it stops at depends on where the limit falls, and
    // either is accepted.
    EXPECT_TRUE(link == "a" || link == "b") << resolved;
}

} // namespace
} // namespace quarnel::agent
