// The whole program in tmux running `/ship` in a real repository with a bare `origin` and a
// stand-in `gh` on PATH that logs its arguments: a change made on main goes through its branch,
// commit (with the model's drafted message), push, pull request, checks and merge, and the run
// ends saying there is nothing to deploy; a deploy command of settings.toml runs as a `!` command;
// a request holding a key is refused before any push; a refused step ends the run with the reason.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/tui/tmux_harness.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::vector<std::pair<std::string, std::string>> GIT_IDENTITY = {
    {"GIT_AUTHOR_NAME", "T"}, {"GIT_AUTHOR_EMAIL", "t@example.invalid"},
    {"GIT_COMMITTER_NAME", "T"}, {"GIT_COMMITTER_EMAIL", "t@example.invalid"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};

// git in `dir`; its output, and the test fails when git does.
std::string ship_git(const fs::path& dir, const std::vector<std::string>& args)
{
    ProgramRun run;
    run.args = args;
    run.env = {GIT_IDENTITY.begin(), GIT_IDENTITY.end()};
    run.cwd = dir.string();
    const ProgramOutput out = run_program(program_path("git"), run);
    EXPECT_EQ(out.exit_code, 0) << "git " << args.front() << ": " << out.err;
    return out.out;
}

// The answer gh gives for the branch's pull request once one was made: number 7, one check passed
// (or, when `running`, still in progress).
std::string pull_request_answer(const std::string& branch, bool running)
{
    const std::string check = running ? R"("status":"IN_PROGRESS","conclusion":null)"
                                      : R"("status":"COMPLETED","conclusion":"SUCCESS")";
    return R"({"data":{"repository":{"pullRequests":{"nodes":[{"number":7,"title":"T","state":"OPEN","headRefName":")" +
           branch +
           R"(","headRefOid":"x","commits":{"nodes":[{"commit":{"statusCheckRollup":{"contexts":{"nodes":[)"
           R"({"__typename":"CheckRun","name":"build",)" +
           check + R"(}]}}}}]}}]}}}})";
}

// A repository on main with one commit pushed to a bare origin, and a `gh` that logs each call
// on a line and answers the pull-request query only after `gh pr create` ran.
struct ShipScene {
    TmuxQuarnel q;
    fs::path bin;
    fs::path gh_log;

    explicit ShipScene(const std::string& branch, bool checks_running = false)
    {
        const fs::path origin = q.dir() / "origin.git";
        fs::create_directories(origin);
        ship_git(origin, {"init", "-q", "--bare", "-b", "main", "."});
        ship_git(q.work_dir(), {"init", "-q", "-b", "main", "."});
        std::ofstream(q.work_dir() / "a.txt") << "a\n";
        ship_git(q.work_dir(), {"add", "a.txt"});
        ship_git(q.work_dir(), {"commit", "-q", "-m", "first"});
        ship_git(q.work_dir(), {"remote", "add", "origin", origin.string()});
        ship_git(q.work_dir(), {"push", "-q", "-u", "origin", "main"});
        ship_git(q.work_dir(), {"remote", "set-head", "origin", "main"});

        bin = q.dir() / "bin";
        gh_log = q.dir() / "gh.log";
        fs::create_directories(bin);
        const fs::path made = q.dir() / "pr-made";
        std::ofstream(q.dir() / "pr.json") << pull_request_answer(branch, checks_running);
        std::ofstream(bin / "gh") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << gh_log.string() << "'\n"
                                  << "case \"$1 $2\" in\n"
                                  << "'api graphql') if [ -e '" << made.string() << "' ]; then cat '"
                                  << (q.dir() / "pr.json").string() << "'; else echo "
                                  << R"('{"data":{"repository":{"pullRequests":{"nodes":[]}}}}')" << "; fi ;;\n"
                                  << "'pr create') touch '" << made.string()
                                  << "'; echo https://github.example/o/r/pull/7 ;;\n"
                                  << "esac\n";
        fs::permissions(bin / "gh", fs::perms::owner_all);
    }

    // `path` replaces the system part of PATH after the stand-in's folder.
    void start(const TmuxTestProvider& provider, const std::string& permission = "yolo",
               const std::string& path = "/usr/local/bin:/usr/bin:/bin", const fs::path& cwd = {})
    {
        TmuxStart start;
        start.cwd = cwd;
        start.cols = 260;
        start.rows = 50;
        start.args = {"--model", "test-model@openai"};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                     {"QUARNEL_PERMISSION", permission}, {"PATH", bin.string() + ":" + path}};
        start.env.insert(start.env.end(), GIT_IDENTITY.begin(), GIT_IDENTITY.end());
        q.start(start);
        ASSERT_TRUE(q.wait_screen("Git main")) << q.screen();
    }

    void type(const std::string& text)
    {
        q.send_keys({"-l", text});
        ASSERT_TRUE(q.wait_screen(text)) << q.screen();
        q.send_keys({"Enter"});
    }

    std::string gh_calls() const { return read_file(gh_log); }

    // The repository window reads the status the session's git thread reported: once it shows
    // the section, /ship plans from that status too.
    void status_shows(const std::string& section)
    {
        ASSERT_TRUE(TmuxQuarnel::wait_for(
            [&] {
                type("/git");
                const bool shown = q.wait_screen(section, 1s);
                q.send_keys({"Escape"});
                EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find(section) == std::string::npos; }))
                    << q.screen();
                return shown;
            },
            15s))
            << q.screen();
    }
};

// The model writes hello.txt for the request; the drafts come from the same provider.
const std::string SCRIPT =
    R"([{"when":"You write the git commit message","text":"Add the greeting file"},)"
    R"({"when":"You write the title and the description","text":"Add a greeting\n\nAdds hello.txt."},)"
    R"({"tool":"write","args":{"path":"hello.txt","content":"hello\n"}},{"text":"Written."}])";

TEST(ShipProgram, AChangeOnMainGoesThroughEveryStepAndIsMerged)
{
    const std::string branch = "ship/add-a-greeting-file";
    TmuxTestProvider provider(SCRIPT);
    ShipScene s(branch);
    s.start(provider);
    s.type("add a greeting file");
    ASSERT_TRUE(s.q.wait_screen("Written.", 20s)) << s.q.screen();
    s.status_shows("Untracked \xC2\xB7 1");
    s.type("/ship");
    ASSERT_TRUE(s.q.wait_screen("\xE2\x9C\x93 /ship \xC2\xB7 \xE2\x9C\x93 branch " + branch, 60s)) << s.q.screen();
    const std::string screen = s.q.screen();
    EXPECT_NE(screen.find("\xE2\x9C\x93 commit (1 file) \xC2\xB7 \xE2\x9C\x93 push origin/" + branch +
                          " \xC2\xB7 \xE2\x9C\x93 PR #7 \xC2\xB7 \xE2\x9C\x93 checks \xC2\xB7 \xE2\x9C\x93 merge #7 \xC2\xB7 "
                          "\xE2\x80\x93 deploy nothing to deploy"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("nothing to deploy: no `deploy = \"COMMAND\"` under `[ship]` in settings.toml"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("checks passed on #7 (1 passed)"), std::string::npos) << screen;

    // The commit carries the drafted message and only the session's file, and origin has it.
    EXPECT_EQ(ship_git(s.q.work_dir(), {"log", "-1", "--format=%s", branch}), "Add the greeting file\n");
    EXPECT_EQ(ship_git(s.q.work_dir(), {"show", "--name-only", "--format=", branch}), "hello.txt\n");
    EXPECT_EQ(ship_git(s.q.dir() / "origin.git", {"log", "-1", "--format=%s", branch}), "Add the greeting file\n");
    // The pull request's text is the draft and the request; the merge squashes and deletes the branch.
    const std::string calls = s.gh_calls();
    EXPECT_NE(calls.find("pr create --base=main --head=" + branch +
                         " --title=Add a greeting --body=Adds hello.txt.\n\n## The request\n\nadd a greeting file\n"),
              std::string::npos)
        << calls;
    EXPECT_NE(calls.find("pr merge 7 --squash --delete-branch\n"), std::string::npos) << calls;
}

// A file the person changed outside the session stays out of the session's commit, and the run
// says so before it commits.
TEST(ShipProgram, TheCommitNamesWhatItsScopeLeftOut)
{
    const std::string branch = "ship/add-a-greeting-file";
    TmuxTestProvider provider(SCRIPT);
    ShipScene s(branch);
    std::ofstream(s.q.work_dir() / "mine.txt") << "the person's own\n";
    s.start(provider);
    s.type("add a greeting file");
    ASSERT_TRUE(s.q.wait_screen("Written.", 20s)) << s.q.screen();
    s.status_shows("Untracked \xC2\xB7 2");
    s.type("/ship --no-deploy");
    ASSERT_TRUE(s.q.wait_screen("commit skipped mine.txt (`commit_scope = \"session\"`)", 30s)) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("\xE2\x9C\x93 /ship \xC2\xB7 \xE2\x9C\x93 branch " + branch, 60s)) << s.q.screen();
    EXPECT_EQ(ship_git(s.q.work_dir(), {"show", "--name-only", "--format=", branch}), "hello.txt\n");
    EXPECT_EQ(ship_git(s.q.work_dir(), {"status", "--porcelain"}), "?? mine.txt\n");
}

// A session started in a folder below the checkout's top: the commit message is drafted from the
// diff of the session's file, and the commit takes that file.
TEST(ShipProgram, BelowTheTopTheCommitIsDraftedFromItsDiff)
{
    const std::string branch = "ship/add-a-greeting-file";
    TmuxTestProvider provider(SCRIPT);
    ShipScene s(branch);
    const fs::path sub = s.q.work_dir() / "sub";
    fs::create_directories(sub);
    std::ofstream(sub / "s.txt") << "s\n";
    ship_git(s.q.work_dir(), {"add", "sub/s.txt"});
    ship_git(s.q.work_dir(), {"commit", "-q", "-m", "sub"});
    ship_git(s.q.work_dir(), {"push", "-q"});
    s.start(provider, "yolo", "/usr/local/bin:/usr/bin:/bin", sub);
    s.type("add a greeting file");
    ASSERT_TRUE(s.q.wait_screen("Written.", 20s)) << s.q.screen();
    s.status_shows("Untracked \xC2\xB7 1");
    s.type("/ship --no-deploy");
    ASSERT_TRUE(s.q.wait_screen("\xE2\x9C\x93 /ship \xC2\xB7 \xE2\x9C\x93 branch " + branch, 60s)) << s.q.screen();
    EXPECT_EQ(ship_git(s.q.work_dir(), {"show", "--name-only", "--format=", branch}), "sub/hello.txt\n");
    const std::string log = provider.log();
    const size_t asked = log.find("You write the git commit message");
    ASSERT_NE(asked, std::string::npos) << log;
    const size_t line_end = log.find('\n', asked);
    const std::string request = log.substr(0, line_end).substr(log.rfind('\n', asked) + 1);
    EXPECT_NE(request.find("A sub/hello.txt"), std::string::npos) << request;
    EXPECT_NE(request.find("+++ b/sub/hello.txt"), std::string::npos) << "the diff of the file: " << request;
}

// A gh that cannot be started by name (here: not executable) is no gh at all: the pull-request
// step is refused as gh-missing, without trying to start it; the branch and the commit stand.
TEST(ShipProgram, AGhThatCannotStartIsRefusedAsNotOnPath)
{
    const std::string branch = "ship/add-a-greeting-file";
    TmuxTestProvider provider(SCRIPT);
    ShipScene s(branch);
    fs::permissions(s.bin / "gh", fs::perms::owner_read | fs::perms::owner_write);
    // The machine's own programs but gh: what the terminal's shell and the session start.
    const fs::path system = s.q.dir() / "system";
    fs::create_directories(system);
    for (const char* name : {"sh", "sleep", "stty", "mv", "git"})
        fs::create_symlink(program_path(name), system / name);
    s.start(provider, "yolo", system.string());
    s.type("add a greeting file");
    ASSERT_TRUE(s.q.wait_screen("Written.", 20s)) << s.q.screen();
    s.status_shows("Untracked \xC2\xB7 1");
    s.type("/ship --no-deploy");
    ASSERT_TRUE(s.q.wait_screen("\xE2\x9C\x97 PR \xC2\xB7 checks \xC2\xB7 merge \xE2\x80\x94 pull request: gh is not on "
                                "PATH, or github = \"off\"",
                                60s))
        << s.q.screen();
    EXPECT_NE(s.q.screen().find("\xE2\x9C\x93 commit (1 file)"), std::string::npos) << s.q.screen();
    EXPECT_EQ(s.gh_calls(), "");
}

// While the run waits on the pull request's checks, its row above the prompt says where it stands;
// a second `/ship` is sent to that row.
TEST(ShipProgram, TheRunsRowShowsWhereItStandsWhileTheChecksRun)
{
    const std::string branch = "ship/add-a-greeting-file";
    TmuxTestProvider provider(SCRIPT);
    ShipScene s(branch, true);
    s.start(provider);
    s.type("add a greeting file");
    ASSERT_TRUE(s.q.wait_screen("Written.", 20s)) << s.q.screen();
    s.status_shows("Untracked \xC2\xB7 1");
    s.type("/ship");
    ASSERT_TRUE(s.q.wait_screen("/ship \xC2\xB7 \xE2\x9C\x93 branch " + branch + " \xC2\xB7 \xE2\x9C\x93 commit (1 file) "
                                "\xC2\xB7 \xE2\x9C\x93 push origin/" + branch + " \xC2\xB7 \xE2\x9C\x93 PR #7 \xC2\xB7 "
                                "\xE2\x9F\xB3 checks 0 of 1 done \xC2\xB7 merge \xC2\xB7 deploy",
                                60s))
        << s.q.screen();
    const std::string screen = s.q.screen();
    EXPECT_EQ(screen.find("\xE2\x9C\x93 /ship"), std::string::npos) << "the run has not ended: " << screen;
    EXPECT_EQ(screen.find("\xC3\x97 /ship"), std::string::npos) << "the run has not ended: " << screen;
    s.type("/ship");
    ASSERT_TRUE(s.q.wait_screen("/ship is under way: its row says where it stands", 20s)) << s.q.screen();
    EXPECT_EQ(s.gh_calls().find("pr merge"), std::string::npos) << s.gh_calls();
}

// Going back before the request the run ships ends the run with that conversation: its row goes,
// and a next `/ship` is not sent to it.
TEST(ShipProgram, ARewindEndsTheRunOfTheConversationItWentBackIn)
{
    const std::string branch = "ship/add-a-greeting-file";
    TmuxTestProvider provider(SCRIPT);
    ShipScene s(branch, true);
    s.start(provider);
    s.type("add a greeting file");
    ASSERT_TRUE(s.q.wait_screen("Written.", 20s)) << s.q.screen();
    s.status_shows("Untracked \xC2\xB7 1");
    s.type("/ship");
    const std::string row = "\xE2\x9F\xB3 checks 0 of 1 done";
    ASSERT_TRUE(s.q.wait_screen(row, 60s)) << s.q.screen();
    s.type("/rewind 1");
    ASSERT_TRUE(s.q.wait_screen("back to before your message 1", 20s)) << s.q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.screen().find(row) == std::string::npos; }, 10s))
        << s.q.screen();
    s.q.send_keys({"C-u"});
    s.type("/ship");
    EXPECT_FALSE(s.q.wait_screen("/ship is under way", 3s)) << s.q.screen();
}

TEST(ShipProgram, TheDeployCommandRunsAsABangCommandAfterTheMerge)
{
    const std::string branch = "ship/add-a-greeting-file";
    TmuxTestProvider provider(SCRIPT);
    ShipScene s(branch);
    std::ofstream(s.q.config_dir() / "settings.toml") << "[ship]\ndeploy = \"touch deployed.txt\"\n";
    s.start(provider);
    s.type("add a greeting file");
    ASSERT_TRUE(s.q.wait_screen("Written.", 20s)) << s.q.screen();
    s.status_shows("Untracked \xC2\xB7 1");
    s.type("/ship --no-ci");
    ASSERT_TRUE(s.q.wait_screen("\xE2\x9C\x93 deploy !touch deployed.txt", 60s)) << s.q.screen();
    const std::string screen = s.q.screen();
    EXPECT_NE(screen.find("checks skipped for #7 (`--no-ci`)"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\xE2\x80\x93 checks \xC2\xB7 \xE2\x9C\x93 merge #7"), std::string::npos) << screen;
    EXPECT_NE(screen.find("deployed !touch deployed.txt"), std::string::npos) << screen;
    EXPECT_TRUE(fs::exists(s.q.work_dir() / "deployed.txt"));
}

TEST(ShipProgram, ARequestHoldingAKeyIsRefusedBeforeAnyPush)
{
    const std::string branch = "ship/add-a-greeting-file-with-token";
    TmuxTestProvider provider(SCRIPT);
    ShipScene s(branch);
    s.start(provider);
    s.type("add a greeting file with token ghp_abcdefghijklmnopqrstuvwxyz0123456789");
    ASSERT_TRUE(s.q.wait_screen("Written.", 20s)) << s.q.screen();
    s.status_shows("Untracked \xC2\xB7 1");
    s.type("/ship");
    ASSERT_TRUE(s.q.wait_screen("looks like a key or a password: nothing was pushed", 60s)) << s.q.screen();
    EXPECT_NE(s.q.screen().find("\xE2\x9C\x97 push \xC2\xB7 \xE2\x9C\x97 PR \xC2\xB7 checks \xC2\xB7 merge"),
              std::string::npos)
        << s.q.screen();
    // The commit was made; nothing reached origin or GitHub.
    EXPECT_EQ(ship_git(s.q.work_dir(), {"log", "-1", "--format=%s"}), "Add the greeting file\n");
    EXPECT_EQ(ship_git(s.q.dir() / "origin.git", {"branch", "--list", "ship/*"}), "");
    EXPECT_EQ(s.gh_calls().find("pr create"), std::string::npos) << s.gh_calls();
}

TEST(ShipProgram, ARefusedStepEndsTheRunWithTheReason)
{
    TmuxTestProvider provider(SCRIPT);
    ShipScene s("ship/add-a-greeting-file");
    std::ofstream(s.q.config_dir() / "permissions.toml") << "deny = [\"bash(git switch *)\"]\n";
    // The file is none of the session's: the commit takes every change.
    std::ofstream(s.q.config_dir() / "settings.toml") << "commit_scope = \"all\"\n";
    s.start(provider, "ask");
    s.type("/ship");
    // Nothing changed yet: the tree is clean and main has nothing to push.
    ASSERT_TRUE(s.q.wait_screen("nothing to ship: the tree is clean", 20s)) << s.q.screen();
    std::ofstream(s.q.work_dir() / "hello.txt") << "hello\n";
    s.status_shows("Untracked \xC2\xB7 1");
    s.type("/ship --no-deploy");
    ASSERT_TRUE(s.q.wait_screen("\xC3\x97 /ship \xC2\xB7 \xE2\x9C\x97 branch \xC2\xB7 commit \xC2\xB7 push \xC2\xB7 PR "
                                "\xC2\xB7 checks \xC2\xB7 merge \xE2\x80\x94 refused: ",
                                30s))
        << s.q.screen();
    EXPECT_EQ(ship_git(s.q.work_dir(), {"branch", "--show-current"}), "main\n");
    // The run is over: another /ship may start.
    s.type("/ship --no-deploy");
    EXPECT_FALSE(s.q.wait_screen("/ship is under way", 2s)) << s.q.screen();
}

// A branch whose pull request is open and which is one commit ahead of its upstream: /ship has
// only the push to do before the checks; origin refuses the push, so the push step is marked
// failed, the run ends with git's reason and nothing is asked of GitHub's merge.
TEST(ShipProgram, AFailingPushMarksItsStepFailedAndStopsTheRun)
{
    const std::string branch = "topic";
    TmuxTestProvider provider(SCRIPT);
    ShipScene s(branch);
    ship_git(s.q.work_dir(), {"switch", "-q", "-c", branch});
    std::ofstream(s.q.work_dir() / "a.txt") << "a2\n";
    ship_git(s.q.work_dir(), {"commit", "-q", "-am", "second"});
    ship_git(s.q.work_dir(), {"push", "-q", "-u", "origin", branch});
    std::ofstream(s.q.work_dir() / "a.txt") << "a3\n";
    ship_git(s.q.work_dir(), {"commit", "-q", "-am", "third"});
    const std::string pushed = ship_git(s.q.dir() / "origin.git", {"rev-parse", branch});
    const fs::path hook = s.q.dir() / "origin.git" / "hooks" / "pre-receive";
    std::ofstream(hook) << "#!/bin/sh\necho 'pushes are closed here' >&2\nexit 1\n";
    fs::permissions(hook, fs::perms::owner_all);
    // The branch's pull request is there from the start.
    std::ofstream(s.q.dir() / "pr-made") << "";
    TmuxStart start;
    start.cols = 200;
    start.rows = 50;
    start.args = {"--model", "test-model@openai", "--url", provider.url()};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"},
                 {"PATH", s.bin.string() + ":/usr/local/bin:/usr/bin:/bin"}};
    start.env.insert(start.env.end(), GIT_IDENTITY.begin(), GIT_IDENTITY.end());
    s.q.start(start);
    ASSERT_TRUE(s.q.wait_screen("PR #7", 20s)) << s.q.screen();
    s.type("/ship --no-deploy");
    ASSERT_TRUE(s.q.wait_screen("\xC3\x97 /ship \xC2\xB7 \xE2\x9C\x97 push \xC2\xB7 checks \xC2\xB7 merge \xE2\x80\x94 ",
                                60s))
        << s.q.screen();
    EXPECT_NE(s.q.screen().find("pushes are closed here"), std::string::npos) << "git's reason: " << s.q.screen();
    EXPECT_EQ(ship_git(s.q.dir() / "origin.git", {"rev-parse", branch}), pushed);
    EXPECT_EQ(s.gh_calls().find("pr merge"), std::string::npos) << s.gh_calls();
    EXPECT_EQ(s.gh_calls().find("pr create"), std::string::npos) << s.gh_calls();
    // The run is over: another /ship may start.
    s.type("/ship --no-deploy");
    EXPECT_FALSE(s.q.wait_screen("/ship is under way", 2s)) << s.q.screen();
}

} // namespace
} // namespace quarnel::test
