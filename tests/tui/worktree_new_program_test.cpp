// The whole program in tmux, in a linked worktree of a real repository: bare `/new` offers where
// the new conversation goes; `/new main` restarts the session in the primary checkout; `/new
// drop` refuses while files are uncommitted and otherwise removes the worktree and goes there;
// `/new fresh` makes a fresh worktree and moves into it.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

void worktree_git(const std::filesystem::path& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"-c", "user.name=T", "-c", "user.email=t@example.invalid"};
    all.insert(all.end(), args.begin(), args.end());
    const ProgramOutput out = run_program(program_path("git"), {all, {}, {}, {}, dir.string()});
    ASSERT_EQ(out.exit_code, 0) << "git " << args.front() << ": " << out.err;
}

// A repository in the work folder with one commit, and a linked worktree on branch `side`.
std::filesystem::path worktree_repository(const TmuxQuarnel& q)
{
    worktree_git(q.work_dir(), {"init", "-q", "-b", "main", "."});
    std::ofstream(q.work_dir() / "a.txt") << "a\n";
    worktree_git(q.work_dir(), {"add", "a.txt"});
    worktree_git(q.work_dir(), {"commit", "-q", "-m", "first"});
    const std::filesystem::path tree = q.dir() / "side-tree";
    worktree_git(q.work_dir(), {"worktree", "add", "-q", "-b", "side", tree.string()});
    return tree;
}

void worktree_start(TmuxQuarnel& q, const TmuxTestProvider& provider, const std::filesystem::path& cwd)
{
    TmuxStart start;
    start.cols = 130;
    start.rows = 40;
    start.cwd = cwd;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    ASSERT_TRUE(q.wait_screen("Git side")) << q.screen();
}

TEST(WorktreeNewProgram, BareNewOffersThePlacesAndNewMainLandsInThePrimaryCheckout)
{
    TmuxTestProvider provider(R"([{"text":"unused"}])");
    TmuxQuarnel q;
    const std::filesystem::path tree = worktree_repository(q);
    worktree_start(q, provider, tree);
    type_and_enter(q, "/new");
    ASSERT_TRUE(q.wait_screen("/new \xC2\xB7 where the new conversation goes")) << q.screen();
    EXPECT_TRUE(q.wait_screen("a new conversation in the primary checkout")) << q.screen();
    EXPECT_TRUE(q.wait_screen("a new conversation in a fresh worktree from this HEAD")) << q.screen();
    EXPECT_TRUE(q.wait_screen("remove this worktree and its merged branch, go to the primary checkout")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("where the new conversation goes") == std::string::npos; }))
        << q.screen();
    type_and_enter(q, "/new main");
    // The session restarts in the primary checkout, on its branch; the worktree stays.
    ASSERT_TRUE(q.wait_screen("Git main", 20s)) << q.screen();
    EXPECT_TRUE(std::filesystem::exists(tree));
    type_and_enter(q, "/new main");
    EXPECT_TRUE(q.wait_screen("this session is in the primary checkout already")) << q.screen();
}

TEST(WorktreeNewProgram, NewDropRefusesUncommittedFilesAndOtherwiseRemovesTheWorktree)
{
    TmuxTestProvider provider(R"([{"text":"unused"}])");
    TmuxQuarnel q;
    const std::filesystem::path tree = worktree_repository(q);
    std::ofstream(tree / "loose.txt") << "l\n";
    worktree_start(q, provider, tree);
    type_and_enter(q, "/new drop");
    ASSERT_TRUE(q.wait_screen("1 uncommitted or untracked file(s) in")) << q.screen();
    EXPECT_TRUE(q.wait_screen("nothing was removed")) << q.screen();
    EXPECT_TRUE(std::filesystem::exists(tree / "loose.txt"));
    std::filesystem::remove(tree / "loose.txt");
    type_and_enter(q, "/new drop");
    ASSERT_TRUE(q.wait_screen("Git main", 20s)) << q.screen();
    EXPECT_FALSE(std::filesystem::exists(tree));
    const ProgramOutput branches = run_program(program_path("git"), {{"branch", "--list", "side"}, {}, {}, {}, q.work_dir().string()});
    EXPECT_EQ(branches.out, "") << "the merged branch goes with it";
}

// `/new here` in a worktree with files not committed asks first, naming the worktree and how
// many files stay on the disk; the card is declined and nothing starts afresh.
TEST(WorktreeNewProgram, NewHereAsksFirstWhileTheWorktreeHoldsUncommittedFiles)
{
    TmuxTestProvider provider(R"([{"text":"unused"}])");
    TmuxQuarnel q;
    const std::filesystem::path tree = worktree_repository(q);
    std::ofstream(tree / "loose.txt") << "l\n";
    std::ofstream(tree / "a.txt") << "changed\n";
    worktree_start(q, provider, tree);
    type_and_enter(q, "/new here");
    ASSERT_TRUE(q.wait_screen("start afresh")) << q.screen();
    EXPECT_TRUE(q.wait_screen("worktree side-tree: files uncommitted: 2 \xE2\x80\x94 they stay on the disk"))
        << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("files uncommitted") == std::string::npos; }))
        << q.screen();
    EXPECT_FALSE(q.screen().contains("started afresh")) << q.screen();
    EXPECT_TRUE(std::filesystem::exists(tree / "loose.txt"));
}

TEST(WorktreeNewProgram, NewFreshMakesAFreshWorktreeAndMovesThere)
{
    TmuxTestProvider provider(R"([{"text":"unused"}])");
    TmuxQuarnel q;
    const std::filesystem::path tree = worktree_repository(q);
    // The checkout of the new worktree takes a while, so that its waiting view can be read.
    const std::filesystem::path hook = q.work_dir() / ".git" / "hooks" / "post-checkout";
    std::ofstream(hook) << "#!/bin/sh\nsleep 3\n";
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    worktree_start(q, provider, tree);
    type_and_enter(q, "/new fresh");
    ASSERT_TRUE(q.wait_screen("/new \xC2\xB7 a fresh worktree")) << q.screen();
    EXPECT_TRUE(q.screen().contains("making a fresh worktree\xE2\x80\xA6")) << q.screen();
    ASSERT_TRUE(q.wait_screen("Git pr/wt-", 20s)) << q.screen();
    size_t made = 0;
    for (const auto& entry : std::filesystem::directory_iterator(q.work_dir() / "target"))
        made += entry.path().filename().string().starts_with("wt-") ? 1 : 0;
    EXPECT_EQ(made, 1u);
    EXPECT_TRUE(std::filesystem::exists(tree)) << "the worktree it left stays";
}

// `/wt PROMPT` makes a worktree named after the prompt and the session restarts there with the
// prompt in its input line; outside a repository it is refused.
TEST(WorktreeNewProgram, WtMakesAWorktreeForThePromptAndThePromptRunsThere)
{
    TmuxTestProvider provider(R"([{"text":"answered in the worktree"}])");
    TmuxQuarnel q;
    (void)worktree_repository(q);
    // The checkout of the new worktree takes a while, so that its waiting view can be read.
    const std::filesystem::path hook = q.work_dir() / ".git" / "hooks" / "post-checkout";
    std::ofstream(hook) << "#!/bin/sh\nsleep 3\n";
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    TmuxStart start;
    start.cols = 130;
    start.rows = 40;
    start.cwd = q.work_dir();
    start.args = {"--model", "test-model@openai", "--url", provider.url()};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    ASSERT_TRUE(q.wait_screen("Git main")) << q.screen();
    type_and_enter(q, "/wt tidy the readme");
    ASSERT_TRUE(q.wait_screen("/wt \xC2\xB7 a worktree for the prompt")) << q.screen();
    EXPECT_TRUE(q.screen().contains("making a worktree\xE2\x80\xA6")) << q.screen();
    ASSERT_TRUE(q.wait_screen("Git pr/wt-", 20s)) << q.screen();
    // The successor holds the prompt in its input line; nothing goes out without an Enter.
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba tidy the readme", 20s)) << q.screen();
    EXPECT_EQ(provider.log(), "");
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("answered in the worktree", 20s)) << q.screen();
    size_t made = 0;
    for (const auto& entry : std::filesystem::directory_iterator(q.work_dir() / "target"))
        made += entry.path().filename().string().starts_with("wt-") ? 1 : 0;
    EXPECT_EQ(made, 1u);
    EXPECT_NE(provider.log().find("tidy the readme"), std::string::npos) << provider.log();
}

// A `target` link that came with the clone (committed, so anyone's) takes no worktree from
// `/new fresh` or `/wt`: the worktree would land in the person's folder the link points at.
TEST(WorktreeNewProgram, ACommittedTargetLinkTakesNoWorktree)
{
    for (const char* command : {"/new fresh", "/wt tidy the readme"}) {
        SCOPED_TRACE(command);
        TmuxTestProvider provider(R"([{"text":"unused"}])");
        TmuxQuarnel q;
        const std::filesystem::path tree = worktree_repository(q);
        const std::filesystem::path home = q.dir() / "home";
        std::filesystem::create_directories(home);
        std::filesystem::create_directory_symlink(home, q.work_dir() / "target");
        worktree_git(q.work_dir(), {"add", "target"});
        worktree_git(q.work_dir(), {"commit", "-q", "-m", "target link"});
        worktree_start(q, provider, tree);
        type_and_enter(q, command);
        EXPECT_TRUE(q.wait_screen("no worktree is made through it", 20s)) << q.screen();
        EXPECT_TRUE(std::filesystem::is_empty(home));
        EXPECT_TRUE(q.screen().contains("Git side")) << q.screen();
    }
}

TEST(WorktreeNewProgram, MovesOutsideARepositoryAreRefused)
{
    TmuxTestProvider provider(R"([{"text":"unused"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "/wt tidy the readme");
    EXPECT_TRUE(q.wait_screen("the session is not in a git repository")) << q.screen();
    type_and_enter(q, "/new main");
    EXPECT_TRUE(q.wait_screen("the session is not in a git repository")) << q.screen();
}

} // namespace
} // namespace quarnel::test
