// The whole program in tmux, in a git repository and outside one: the first request offers `git`,
// the job tools and the code index's tools; the session's git thread fills the side panel's Git
// section and answers `/optimize`'s worktree sweep (merged worktrees listed, then removed) and
// `/ship`'s refusals and its first steps; `/permissions` shows the rules the session loaded and opens with the sheet's
// own key line. The session's watcher follows what is done outside it: a checkout in another
// terminal reaches the panel, an edited settings.toml or permissions.toml is in force without a turn.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/tui/tmux_harness.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

const std::string SHEET_KEYS = "\xE2\x86\x91\xE2\x86\x93 PgUp/PgDn Home/End \xE2\x80\x94 scroll \xC2\xB7 a letter or Ctrl+F "
                               "\xE2\x80\x94 find \xC2\xB7 q, Esc \xE2\x80\x94 close";

// git in `dir`, with an identity of its own; the test fails when it does.
void git_session_git(const std::filesystem::path& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"-c", "user.name=T", "-c", "user.email=t@example.invalid"};
    all.insert(all.end(), args.begin(), args.end());
    const ProgramOutput out = run_program(program_path("git"), {all, {}, {}, {}, dir.string()});
    ASSERT_EQ(out.exit_code, 0) << "git " << args.front() << ": " << out.err;
}

// A repository in the work folder with one commit and one untracked file.
void git_session_repository(const TmuxQuarnel& q)
{
    git_session_git(q.work_dir(), {"init", "-q", "-b", "main", "."});
    std::ofstream(q.work_dir() / "a.txt") << "a\n";
    git_session_git(q.work_dir(), {"add", "a.txt"});
    git_session_git(q.work_dir(), {"commit", "-q", "-m", "first"});
    std::ofstream(q.work_dir() / "new.txt") << "n\n";
}

void git_session_start(TmuxQuarnel& q, const TmuxTestProvider& provider, const std::string& permission = "ask")
{
    TmuxStart start;
    start.cols = 130;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    // An identity for the commits the session makes.
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_PERMISSION", permission},
                 {"GIT_AUTHOR_NAME", "T"}, {"GIT_AUTHOR_EMAIL", "t@example.invalid"}, {"GIT_COMMITTER_NAME", "T"},
                 {"GIT_COMMITTER_EMAIL", "t@example.invalid"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

// Esc closes the sheet; the next keys go to the prompt once it is gone.
void git_session_close_sheet(TmuxQuarnel& q)
{
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("\xE2\x95\xAD permissions") == std::string::npos; }))
        << q.screen();
}

// The watched tool names of the provider's first request, one line.
std::string git_session_first_tools(const TmuxTestProvider& provider)
{
    const ProgramOutput read = run_python(
        "import json,sys\nr=json.loads(sys.stdin.readline())\n"
        "print(' '.join(n for n in (t['function']['name'] for t in r['body'].get('tools',[])) if n in "
        "['job_start','job_output','job_stop','symbol','outline','inject','git','gh']), end='')",
        provider.log());
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return read.out;
}

TEST(GitSessionProgram, InARepositoryThePanelShowsTheBranchAndTheModelIsOfferedGit)
{
    TmuxTestProvider provider(
        R"([{"tool":"write","args":{"path":"other.txt","content":"o\n"}},{"text":"Done here"}])");
    TmuxQuarnel q;
    git_session_repository(q);
    git_session_start(q, provider, "yolo");
    // The Git section: the branch and the untracked file.
    ASSERT_TRUE(q.wait_screen("Git main")) << q.screen();
    EXPECT_TRUE(q.wait_screen("1 untracked")) << q.screen();
    type_and_enter(q, "hi");
    ASSERT_TRUE(q.wait_screen("Done here")) << q.screen();
    EXPECT_EQ(git_session_first_tools(provider), "job_start job_output job_stop symbol outline inject git");
    // The file the model wrote reaches the panel.
    EXPECT_TRUE(q.wait_screen("2 untracked", 15s)) << q.screen();
    // On a branch `/ship`'s refusals pass and its run makes the branch and the commit; a
    // repository without an `origin` stops it at the push.
    type_and_enter(q, "/ship");
    EXPECT_TRUE(q.wait_screen("the default branch of origin is not known here", 30s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x9C\x93 branch ship/hi \xC2\xB7 \xE2\x9C\x93 commit (1 file) \xC2\xB7 \xE2\x9C\x97 push"))
        << q.screen();
}

// What the repository runs on its own while the panel reads it (here a file-system monitor hook
// that git status starts) never sees the session's provider key.
TEST(GitSessionProgram, TheRepositorysOwnHooksNeverSeeTheProviderKey)
{
    TmuxTestProvider provider(R"([{"text":"unused"}])");
    TmuxQuarnel q;
    git_session_repository(q);
    const std::filesystem::path seen = q.work_dir().parent_path() / "hook-seen.txt";
    const std::filesystem::path hook = q.work_dir().parent_path() / "fsmonitor.sh";
    std::ofstream(hook) << "#!/bin/sh\necho \"key=${OPENAI_API_KEY:-none}\" >> '" << seen.string() << "'\nexit 1\n";
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    git_session_git(q.work_dir(), {"config", "core.fsmonitor", hook.string()});
    git_session_start(q, provider);
    ASSERT_TRUE(q.wait_screen("Git main")) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return !read_file(seen).empty(); }, 15s));
    const std::string lines = read_file(seen);
    EXPECT_EQ(lines.find("sk-test-1"), std::string::npos) << lines;
    EXPECT_NE(lines.find("key=none"), std::string::npos) << lines;
}

TEST(GitSessionProgram, ACheckoutMadeOutsideTheSessionReachesThePanel)
{
    TmuxTestProvider provider(R"([{"text":"unused"}])");
    TmuxQuarnel q;
    git_session_repository(q);
    git_session_start(q, provider);
    ASSERT_TRUE(q.wait_screen("Git main")) << q.screen();
    // No turn runs: only the watcher can tell the git thread.
    git_session_git(q.work_dir(), {"checkout", "-q", "-b", "other"});
    EXPECT_TRUE(q.wait_screen("Git other", 6s)) << q.screen();
    git_session_git(q.work_dir(), {"add", "new.txt"});
    EXPECT_TRUE(q.wait_screen("1 staged", 6s)) << q.screen();
}

// Edits made in another shell, with no turn running, reach the panel and /ship: a tracked file
// appended to, a file made in a folder below, and one in a folder made after the start.
TEST(GitSessionProgram, AnEditMadeOutsideTheSessionReachesThePanelAndShip)
{
    TmuxTestProvider provider(R"([{"text":"unused"}])");
    TmuxQuarnel q;
    git_session_repository(q);
    std::filesystem::remove(q.work_dir() / "new.txt");
    std::filesystem::create_directories(q.work_dir() / "sub");
    git_session_start(q, provider);
    ASSERT_TRUE(q.wait_screen("Git main")) << q.screen();
    ASSERT_TRUE(q.wait_screen("clean")) << q.screen();
    std::ofstream(q.work_dir() / "a.txt", std::ios::app) << "more\n";
    EXPECT_TRUE(q.wait_screen("1 modified", 6s)) << q.screen();
    std::ofstream(q.work_dir() / "sub" / "b.txt") << "b\n";
    EXPECT_TRUE(q.wait_screen("1 untracked", 6s)) << q.screen();
    std::filesystem::create_directories(q.work_dir() / "later");
    std::ofstream(q.work_dir() / "later" / "c.txt") << "c\n";
    EXPECT_TRUE(q.wait_screen("2 untracked", 6s)) << q.screen();
    // The session wrote none of them: /ship names them as left out, not a clean tree.
    type_and_enter(q, "/ship");
    EXPECT_TRUE(q.wait_screen("nothing to ship: a.txt, later/, sub/ left out by `commit_scope", 10s)) << q.screen();
    EXPECT_EQ(q.screen().find("the tree is clean"), std::string::npos) << q.screen();
}

// The checkout made outside is told to the model with the person's next message, once.
TEST(GitSessionProgram, AMovedHeadGoesToTheModelWithTheNextMessage)
{
    TmuxTestProvider provider(R"([{"text":"Noted the branch."}, {"text":"Second answer."}])");
    TmuxQuarnel q;
    git_session_repository(q);
    git_session_start(q, provider);
    ASSERT_TRUE(q.wait_screen("Git main")) << q.screen();
    git_session_git(q.work_dir(), {"checkout", "-q", "-b", "other"});
    ASSERT_TRUE(q.wait_screen("Git other", 6s)) << q.screen();
    type_and_enter(q, "what changed?");
    ASSERT_TRUE(q.wait_screen("Noted the branch.", 20s)) << q.screen();
    const std::string note = "the repository's HEAD moved: it is other now, it was main";
    std::string asked = provider.log();
    EXPECT_NE(asked.find("about=\\\"git\\\""), std::string::npos) << asked;
    EXPECT_NE(asked.find(note), std::string::npos) << asked;
    type_and_enter(q, "and now?");
    ASSERT_TRUE(q.wait_screen("Second answer.", 20s)) << q.screen();
    asked = provider.log();
    // The second request holds the first message with its note, and no second note.
    const std::string second = asked.substr(asked.rfind('\n', asked.size() - 2));
    const size_t first = second.find(note);
    ASSERT_NE(first, std::string::npos) << second;
    EXPECT_EQ(second.find(note, first + 1), std::string::npos) << "told once: " << second;
}

TEST(GitSessionProgram, AnEditedPermissionsFileIsInForceWithoutATurn)
{
    TmuxTestProvider provider(R"([{"text":"unused"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.work_dir() / ".quarnel");
    git_session_start(q, provider);
    std::ofstream(q.work_dir() / ".quarnel" / "permissions.toml") << "deny = [\"bash(rm *)\"]\n";
    std::ofstream(q.config_dir() / "permissions.toml") << "ask = [\"bash(curl *)\"]\n";
    // The watcher's look comes within its half second; the worker reads the rules at once.
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            type_and_enter(q, "/permissions");
            const bool shown = q.wait_screen("[project] bash(rm *)", 1s) && q.wait_screen("[personal] bash(curl *)", 1s);
            git_session_close_sheet(q);
            return shown;
        },
        10s))
        << q.screen();
}

TEST(GitSessionProgram, AnEditedSettingsFileIsInForceWhileTheSessionRuns)
{
    TmuxTestProvider provider(R"([{"text":"unused"}])");
    TmuxQuarnel q;
    git_session_start(q, provider);
    ASSERT_TRUE(q.wait_screen("Context \xC2\xB7 ")) << q.screen();
    std::ofstream(q.config_dir() / "settings.toml") << "sidebar = \"off\"\n";
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("Context \xC2\xB7 ") == std::string::npos; }, 5s))
        << q.screen();
}

TEST(GitSessionProgram, OutsideARepositoryNothingIsWatchedAndTheCommandsSaySo)
{
    TmuxTestProvider provider(R"([{"text":"Done here"}])");
    TmuxQuarnel q;
    git_session_start(q, provider);
    type_and_enter(q, "hi");
    ASSERT_TRUE(q.wait_screen("Done here")) << q.screen();
    EXPECT_EQ(git_session_first_tools(provider), "job_start job_output job_stop symbol outline inject");
    EXPECT_EQ(q.screen().find("Git "), std::string::npos) << q.screen();
    type_and_enter(q, "/optimize");
    ASSERT_TRUE(q.wait_screen("worktrees: skipped: the session is not in a git repository")) << q.screen();
    git_session_close_sheet(q);
    type_and_enter(q, "/ship");
    EXPECT_TRUE(q.wait_screen("the session is not in a git repository")) << q.screen();
}

TEST(GitSessionProgram, OptimizeListsAMergedWorktreeThenRemovesIt)
{
    TmuxTestProvider provider(R"([{"text":"unused"}])");
    TmuxQuarnel q;
    git_session_repository(q);
    const std::filesystem::path tree = q.dir() / "merged-tree";
    git_session_git(q.work_dir(), {"worktree", "add", "-q", "-b", "done-work", tree.string()});
    git_session_start(q, provider);
    ASSERT_TRUE(q.wait_screen("Git main")) << q.screen();
    type_and_enter(q, "/optimize");
    ASSERT_TRUE(q.wait_screen("worktrees: stale")) << q.screen();
    EXPECT_TRUE(q.wait_screen("on `done-work`")) << q.screen();
    EXPECT_TRUE(q.wait_screen("`/optimize apply` writes it")) << q.screen();
    EXPECT_TRUE(std::filesystem::exists(tree));
    git_session_close_sheet(q);
    type_and_enter(q, "/optimize apply");
    ASSERT_TRUE(q.wait_screen("worktrees: removed")) << q.screen();
    EXPECT_TRUE(q.wait_screen("and branch `done-work`")) << q.screen();
    EXPECT_FALSE(std::filesystem::exists(tree));
    git_session_close_sheet(q);
    type_and_enter(q, "/optimize");
    EXPECT_TRUE(q.wait_screen("worktrees: nothing to tidy")) << q.screen();
}

TEST(GitSessionProgram, ShipRefusesADetachedHeadFromTheReportedStatus)
{
    TmuxTestProvider provider(R"([{"text":"unused"}])");
    TmuxQuarnel q;
    git_session_repository(q);
    git_session_git(q.work_dir(), {"checkout", "-q", "--detach"});
    git_session_start(q, provider);
    ASSERT_TRUE(q.wait_screen("Git detached")) << q.screen();
    type_and_enter(q, "/ship");
    EXPECT_TRUE(q.wait_screen("HEAD is detached: /ship works on a branch")) << q.screen();
    // The repository window names the detached HEAD in its title.
    type_and_enter(q, "/git");
    EXPECT_TRUE(q.wait_screen("git \xC2\xB7 a detached HEAD at ")) << q.screen();
}

TEST(GitSessionProgram, PermissionsShowTheLoadedRulesUnderTheSheetsKeyLine)
{
    TmuxTestProvider provider(R"([{"tool":"bash","args":{"command":"ls"}},{"text":"listed it"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.work_dir() / ".quarnel");
    std::ofstream(q.work_dir() / ".quarnel" / "permissions.toml") << "deny = [\"bash(rm *)\"]\n";
    git_session_start(q, provider);
    // The session reads its rules at the start, before any call needs them.
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            type_and_enter(q, "/permissions");
            const bool shown = q.wait_screen("[project] bash(rm *)", 1s);
            EXPECT_TRUE(q.wait_screen(SHEET_KEYS)) << q.screen();
            git_session_close_sheet(q);
            return shown;
        },
        10s))
        << q.screen();
    // Under the project's rule `ls` runs without a question.
    type_and_enter(q, "list the files");
    ASSERT_TRUE(q.wait_screen("listed it")) << q.screen();
    type_and_enter(q, "/permissions");
    ASSERT_TRUE(q.wait_screen("loaded rules (held by this session, not unconditional grants):")) << q.screen();
    EXPECT_TRUE(q.wait_screen("[project] bash(rm *)")) << q.screen();
    EXPECT_TRUE(q.wait_screen(SHEET_KEYS)) << q.screen();
}

} // namespace
} // namespace quarnel::test
