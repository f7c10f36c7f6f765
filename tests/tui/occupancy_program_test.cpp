// The whole program in a real terminal (tmux): a second quarnel started in a git checkout where
// another one lives is asked about the working copy before any task, and "Exit" ends it with no
// turn run.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/process_group.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace occupancy_program {

constexpr std::string_view INPUT_ROW = "\xe2\x80\xba"; // "›"

// The scripted provider on loopback; it logs every request it hears.
class Provider {
public:
    Provider()
    {
        std::ofstream(m_dir / "script.json") << R"([{"text": "hello there"}])";
        const std::string d = m_dir.path().string();
        const std::string line = "'" + python3_path() + "' '" QUARNEL_SOURCE_DIR "/tests/cli/oneshot/provider_server.py' serve chat '" +
                                 d + "/script.json' '" + d + "/port' '" + d + "/log' 60 >/dev/null 2>&1 & echo $! > '" + d +
                                 "/pid'";
        EXPECT_EQ(std::system(line.c_str()), 0);
        EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return !read_file(m_dir / "port").empty(); }));
    }
    ~Provider()
    {
        if (const std::string pid = read_file(m_dir / "pid"); !pid.empty())
            (void)signal_own_process(std::stoi(pid), m_dir.path().string(), SIGTERM);
    }
    std::string url() const { return "http://127.0.0.1:" + read_file(m_dir / "port") + "/v1/chat/completions"; }
    std::string log() const { return read_file(m_dir / "log"); }

private:
    TempDir m_dir;
};

TmuxStart start_in(const std::filesystem::path& checkout, const Provider& provider)
{
    TmuxStart start;
    start.cwd = checkout;
    start.args = {"--model", "m@openai", "--url", provider.url()};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
    return start;
}

// The window's text with its bars and wrapping undone: the lines after "▌ " joined by spaces.
std::string window_text(TmuxQuarnel& q)
{
    std::string text;
    for (const std::string& line : q.screen_lines()) {
        const size_t bar = line.find("\xe2\x96\x8c ");
        if (bar == std::string::npos)
            continue;
        std::string rest = line.substr(bar + 4);
        while (!rest.empty() && rest.back() == ' ')
            rest.pop_back();
        size_t first = rest.find_first_not_of(" ?\xe2\x80\xba");
        if (first == std::string::npos)
            continue;
        text += (text.empty() ? "" : " ") + rest.substr(first);
    }
    return text;
}

TEST(OccupancyProgram, ASecondSessionInTheCheckoutIsAskedAndExitRunsNoTurn)
{
    Provider provider;
    TempDir repo;
    const std::filesystem::path checkout = repo.path() / "checkout";
    std::filesystem::create_directories(checkout);
    ASSERT_EQ(std::system(("git -C '" + checkout.string() + "' init -q").c_str()), 0);

    TmuxQuarnel first;
    first.start(start_in(checkout, provider));
    ASSERT_TRUE(first.wait_screen(std::string(INPUT_ROW))) << first.screen();
    EXPECT_EQ(first.screen().find("Working copy"), std::string::npos) << first.screen();

    TmuxQuarnel second;
    second.start(start_in(checkout, provider));
    const std::string message = "1 other live quarnel session(s) use this working copy. Create an isolated worktree "
                                "from its HEAD? Uncommitted changes stay here.";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return window_text(second).find(message) != std::string::npos; }))
        << second.screen();
    const std::string shown = second.screen();
    for (const char* row : {"1. Create a fresh worktree (Recommended)", "2. Stay in this working copy",
                            "3. Resume a session", "4. Exit", "5. Name the worktree"})
        EXPECT_NE(shown.find(row), std::string::npos) << row << "\n" << shown;
    EXPECT_NE(shown.find("Esc exit"), std::string::npos) << shown;

    second.send_keys({"4"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return second.exit_status().has_value(); })) << second.screen();
    EXPECT_EQ(*second.exit_status(), 0);
    EXPECT_EQ(provider.log(), "");

    kill(first.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return first.exit_status().has_value(); }));
}

// "Resume a session" at the question opens the list of the directory's sessions once the session
// is up (with none yet, the notice says so); no turn runs.
TEST(OccupancyProgram, ResumeASessionOpensTheListOfTheSessions)
{
    Provider provider;
    TempDir repo;
    const std::filesystem::path checkout = repo.path() / "checkout";
    std::filesystem::create_directories(checkout);
    ASSERT_EQ(std::system(("git -C '" + checkout.string() + "' init -q").c_str()), 0);

    TmuxQuarnel first;
    first.start(start_in(checkout, provider));
    ASSERT_TRUE(first.wait_screen(std::string(INPUT_ROW))) << first.screen();
    TmuxQuarnel second;
    second.start(start_in(checkout, provider));
    ASSERT_TRUE(second.wait_screen("3. Resume a session")) << second.screen();
    second.send_keys({"3"});
    EXPECT_TRUE(second.wait_screen("there are no other sessions in this directory", std::chrono::seconds(10))) << second.screen();
    EXPECT_EQ(provider.log(), "");

    kill(second.pid(), SIGTERM);
    kill(first.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return first.exit_status().has_value() && second.exit_status().has_value(); }));
}

// F1 over the working-copy question shows the keys table; each of the table's closing keys gives
// the question back, and the question still takes its own keys afterwards.
TEST(OccupancyProgram, TheKeysTableOverTheQuestionClosesOnItsClosingKeys)
{
    Provider provider;
    TempDir repo;
    const std::filesystem::path checkout = repo.path() / "checkout";
    std::filesystem::create_directories(checkout);
    ASSERT_EQ(std::system(("git -C '" + checkout.string() + "' init -q").c_str()), 0);
    std::ofstream(checkout / "changed.txt") << "x\n";

    TmuxQuarnel first;
    first.start(start_in(checkout, provider));
    ASSERT_TRUE(first.wait_screen(std::string(INPUT_ROW))) << first.screen();
    TmuxQuarnel second;
    second.start(start_in(checkout, provider));
    const std::string row = "4. Exit";
    ASSERT_TRUE(second.wait_screen(row)) << second.screen();
    const std::vector<std::vector<std::string>> closers = {{"Escape"}, {"-l", "q"}, {"Enter"}, {"F1"}};
    for (const std::vector<std::string>& closer : closers) {
        second.send_keys({"F1"});
        ASSERT_TRUE(second.wait_screen("keys (F1 \xe2\x80\x94 this table")) << closer.back() << "\n" << second.screen();
        second.send_keys(closer);
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
            const std::string shown = second.screen();
            return shown.find("keys (F1") == std::string::npos && shown.find(row) != std::string::npos;
        })) << closer.back() << " left the keys table open\n" << second.screen();
    }
    EXPECT_FALSE(second.exit_status().has_value()) << "a closing key reached the question";
    second.send_keys({"4"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return second.exit_status().has_value(); })) << second.screen();
    EXPECT_EQ(provider.log(), "");

    kill(first.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return first.exit_status().has_value(); }));
}

// A worktree that cannot be made (a repository with no commit has no HEAD to start from): the
// reason is shown before any folder is reserved, the question comes again without the creation's
// flash, and "Exit" still ends the session with no turn.
TEST(OccupancyProgram, AWorktreeThatCannotBeMadeIsSaidAndTheQuestionComesAgain)
{
    Provider provider;
    TempDir repo;
    const std::filesystem::path checkout = repo.path() / "checkout";
    std::filesystem::create_directories(checkout);
    ASSERT_EQ(std::system(("git -C '" + checkout.string() + "' init -q").c_str()), 0);

    TmuxQuarnel first;
    first.start(start_in(checkout, provider));
    ASSERT_TRUE(first.wait_screen(std::string(INPUT_ROW))) << first.screen();

    TmuxQuarnel second;
    second.start(start_in(checkout, provider));
    ASSERT_TRUE(second.wait_screen("1. Create a fresh worktree (Recommended)")) << second.screen();
    second.send_keys({"1"});
    ASSERT_TRUE(second.wait_screen("The worktree was not created: the repository has no commit yet",
                                   std::chrono::seconds(20)))
        << second.screen();
    EXPECT_TRUE(second.wait_screen("1. Create a fresh worktree (Recommended)")) << second.screen();
    EXPECT_EQ(second.screen().find("Creating a fresh worktree; no task has started"), std::string::npos) << second.screen();
    EXPECT_FALSE(std::filesystem::exists(checkout / "target")) << "a folder was reserved";
    EXPECT_FALSE(second.exit_status());
    second.send_keys({"4"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return second.exit_status().has_value(); })) << second.screen();
    EXPECT_EQ(*second.exit_status(), 0);
    EXPECT_EQ(provider.log(), "");

    kill(first.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return first.exit_status().has_value(); }));
}

// "Create a fresh worktree": the worktree is made under the checkout's `target` folder on its
// own branch, and the session moves there (it restarts in the worktree) with what was typed
// meanwhile still in its input line; no turn runs.
TEST(OccupancyProgram, AFreshWorktreeIsMadeAndTheSessionMovesThere)
{
    Provider provider;
    TempDir repo;
    const std::filesystem::path checkout = repo.path() / "checkout";
    std::filesystem::create_directories(checkout);
    const std::string git = "git -C '" + checkout.string() + "' ";
    ASSERT_EQ(std::system((git + "init -q && " + git + "-c user.name=t -c user.email=t@example.com commit -q --allow-empty -m base").c_str()), 0);

    TmuxQuarnel first;
    first.start(start_in(checkout, provider));
    ASSERT_TRUE(first.wait_screen(std::string(INPUT_ROW))) << first.screen();

    TmuxQuarnel second;
    second.start(start_in(checkout, provider));
    ASSERT_TRUE(second.wait_screen("1. Create a fresh worktree (Recommended)")) << second.screen();
    const int asked_pid = second.pid();
    second.send_keys({"1"});
    const std::filesystem::path target = checkout / "target";
    auto made = [&] {
        if (!std::filesystem::is_directory(target))
            return std::filesystem::path();
        for (const auto& entry : std::filesystem::directory_iterator(target))
            if (entry.path().filename().string().starts_with("wt-"))
                return entry.path();
        return std::filesystem::path();
    };
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return !made().empty(); }, std::chrono::seconds(20))) << second.screen();
    const std::filesystem::path worktree = made();
    // The session goes on in the worktree: its process works there, and nothing was asked of the
    // provider.
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        std::error_code ignored;
        return std::filesystem::read_symlink("/proc/" + std::to_string(asked_pid) + "/cwd", ignored) ==
               std::filesystem::canonical(worktree);
    }, std::chrono::seconds(20))) << second.screen();
    ASSERT_TRUE(second.wait_screen(std::string(INPUT_ROW), std::chrono::seconds(20))) << second.screen();
    EXPECT_FALSE(second.exit_status());
    ProgramRun list;
    list.args = {"-C", checkout.string(), "branch", "--list", "pr/wt-*"};
    const std::string branches = run_program("/usr/bin/git", list).out;
    EXPECT_NE(branches.find("pr/wt-"), std::string::npos) << branches;
    EXPECT_NE(read_file(checkout / ".git" / "info" / "exclude").find("/target/"), std::string::npos);
    EXPECT_EQ(provider.log(), "");

    kill(second.pid(), SIGTERM);
    kill(first.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return first.exit_status().has_value(); }));
}

// The question closed without a choice (Esc, Ctrl+C), after a worktree that could not be made
// too: the session does not start, the terminal says why, and the run ends with status 1, where
// "Exit" chosen ends it with 0.
TEST(OccupancyProgram, TheQuestionClosedWithoutAChoiceSaysWhyAndEndsWithAFailure)
{
    Provider provider;
    TempDir repo;
    const std::filesystem::path checkout = repo.path() / "checkout";
    std::filesystem::create_directories(checkout);
    ASSERT_EQ(std::system(("git -C '" + checkout.string() + "' init -q").c_str()), 0);

    TmuxQuarnel first;
    first.start(start_in(checkout, provider));
    ASSERT_TRUE(first.wait_screen(std::string(INPUT_ROW))) << first.screen();
    for (const char* key : {"Escape", "C-c"}) {
        TmuxQuarnel second;
        TmuxStart start = start_in(checkout, provider);
        start.cols = 200; // the reason on one line
        second.start(start);
        ASSERT_TRUE(second.wait_screen("1. Create a fresh worktree (Recommended)")) << second.screen();
        second.send_keys({"1"});
        ASSERT_TRUE(second.wait_screen("The worktree was not created", std::chrono::seconds(20))) << second.screen();
        ASSERT_TRUE(second.wait_screen("4. Exit")) << second.screen();
        second.send_keys({key});
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return second.exit_status().has_value(); })) << key << second.screen();
        EXPECT_EQ(*second.exit_status(), 1) << key;
        EXPECT_TRUE(second.wait_screen("quarnel: stopped before any task: the working-copy question was closed "
                                       "without a choice (1 other live quarnel session(s) use this working copy)"))
            << key << "\n" << second.screen();
    }
    EXPECT_EQ(provider.log(), "");

    kill(first.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return first.exit_status().has_value(); }));
}

} // namespace occupancy_program
} // namespace quarnel::test
