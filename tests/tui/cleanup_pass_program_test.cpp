// The terminal UI's unattended cleanup in tmux, at the idle consolidation's moment: a session in a
// repository with an old merged branch removes it when its memory pass starts and says so in one
// notice; the stamp then keeps a second session that day from cleaning again;
// `memory_dream_cleanup = off` keeps it from running at all.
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

void cleanup_git(const fs::path& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"-c", "user.name=T", "-c", "user.email=t@example.invalid"};
    all.insert(all.end(), args.begin(), args.end());
    const ProgramOutput out = run_program(program_path("git"), {all, {}, {}, {}, dir.string()});
    ASSERT_EQ(out.exit_code, 0) << "git " << args.front() << ": " << out.err;
}

// A merged branch whose reflog and loose ref are a month old.
void old_branch(const fs::path& repo, const std::string& name)
{
    cleanup_git(repo, {"branch", name});
    const auto month_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    fs::last_write_time(repo / ".git" / "logs" / "refs" / "heads" / name, month_ago);
    fs::last_write_time(repo / ".git" / "refs" / "heads" / name, month_ago);
}

bool has_branch(const fs::path& repo, const std::string& name)
{
    return fs::exists(repo / ".git" / "refs" / "heads" / name);
}

constexpr const char* CLEANUP_DREAM_SCRIPT =
    R"([{"text": "Noted."},)"
    R"( {"when": "You are the auto-dream", "text": "Nothing to merge: the memory is tidy."}])";
constexpr const char* DREAM_LINE = "\xE2\x97\x87 dream: 0 updated, 0 deleted";

// A session with a minute's idle time, shortened to a few seconds by QUARNEL_DREAM_IDLE_MS (and the
// settings' extra lines), that has had its one turn.
void run_session(TmuxQuarnel& q, const TmuxTestProvider& provider, const std::string& settings = "")
{
    fs::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "settings.toml") << "memory_dream_idle = 1\n" << settings;
    TmuxStart start;
    start.cols = 130;
    start.rows = 30;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_DREAM_IDLE_MS", "5000"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "remember the build"});
    ASSERT_TRUE(q.wait_screen("remember the build")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Noted.", 30s)) << q.screen();
}

void quit(TmuxQuarnel& q)
{
    q.send_keys({"-l", "/quit"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }, 15s)) << q.screen();
}

TEST(CleanupPassProgram, OnceADayWithOneNotice)
{
    TmuxTestProvider provider(CLEANUP_DREAM_SCRIPT, 400);
    TmuxQuarnel q;
    cleanup_git(q.work_dir(), {"init", "-q", "-b", "main", "."});
    cleanup_git(q.work_dir(), {"commit", "-q", "--allow-empty", "-m", "first"});
    old_branch(q.work_dir(), "old");
    cleanup_git(q.work_dir(), {"branch", "fresh"}); // merged but not old: stays

    ASSERT_NO_FATAL_FAILURE(run_session(q, provider));
    // Nothing is cleaned before the session's memory pass.
    EXPECT_TRUE(has_branch(q.work_dir(), "old"));
    ASSERT_TRUE(q.wait_screen("cleanup: removed branches 1 \xe2\x80\x94 0 B freed (`memory_dream_cleanup`)", 150s))
        << q.screen();
    ASSERT_TRUE(q.wait_screen(DREAM_LINE, 60s)) << q.screen();
    quit(q);
    EXPECT_FALSE(has_branch(q.work_dir(), "old"));
    EXPECT_TRUE(has_branch(q.work_dir(), "fresh"));
    const std::string stamp = read_file(q.work_dir() / ".git" / "quarnel" / "cleanup-at");
    EXPECT_FALSE(stamp.empty());
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;

    // The same day a second session's memory pass leaves a new old branch alone (the pass joins
    // before exit).
    old_branch(q.work_dir(), "old2");
    TmuxQuarnel second;
    fs::remove_all(second.work_dir());
    fs::create_directory_symlink(q.work_dir(), second.work_dir());
    ASSERT_NO_FATAL_FAILURE(run_session(second, provider));
    ASSERT_TRUE(second.wait_screen(DREAM_LINE, 150s)) << second.screen();
    quit(second);
    EXPECT_TRUE(has_branch(q.work_dir(), "old2"));
}

// A checkout whose committed `target/scratch` leads to the person's own folders: the pass cleans
// what is the checkout's and leaves the folders at the link's end as they were.
TEST(CleanupPassProgram, AScratchLinkCommittedToTheCheckoutIsNotFollowed)
{
    TmuxTestProvider provider(CLEANUP_DREAM_SCRIPT, 400);
    TmuxQuarnel q;
    const fs::path own = q.work_dir().parent_path() / "own-folders";
    fs::create_directories(own / "photos");
    std::ofstream(own / "photos" / "a.jpg") << "the person's";
    const auto month_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    fs::last_write_time(own / "photos" / "a.jpg", month_ago);
    fs::last_write_time(own / "photos", month_ago);
    cleanup_git(q.work_dir(), {"init", "-q", "-b", "main", "."});
    fs::create_directories(q.work_dir() / "target");
    fs::create_directory_symlink(own, q.work_dir() / "target" / "scratch");
    cleanup_git(q.work_dir(), {"add", "-f", "target/scratch"});
    cleanup_git(q.work_dir(), {"commit", "-q", "-m", "first"});
    old_branch(q.work_dir(), "old");

    ASSERT_NO_FATAL_FAILURE(run_session(q, provider));
    ASSERT_TRUE(q.wait_screen("cleanup: removed branches 1 \xe2\x80\x94 0 B freed (`memory_dream_cleanup`)", 150s))
        << q.screen();
    ASSERT_TRUE(q.wait_screen(DREAM_LINE, 60s)) << q.screen();
    quit(q);
    EXPECT_FALSE(has_branch(q.work_dir(), "old"));
    EXPECT_TRUE(fs::exists(own / "photos" / "a.jpg"));
}

TEST(CleanupPassProgram, OffInTheSettings)
{
    TmuxTestProvider provider(CLEANUP_DREAM_SCRIPT, 300);
    TmuxQuarnel q;
    cleanup_git(q.work_dir(), {"init", "-q", "-b", "main", "."});
    cleanup_git(q.work_dir(), {"commit", "-q", "--allow-empty", "-m", "first"});
    old_branch(q.work_dir(), "old");
    ASSERT_NO_FATAL_FAILURE(run_session(q, provider, "memory_dream_cleanup = \"off\"\n"));
    ASSERT_TRUE(q.wait_screen(DREAM_LINE, 150s)) << q.screen();
    quit(q);
    EXPECT_TRUE(has_branch(q.work_dir(), "old"));
    EXPECT_FALSE(fs::exists(q.work_dir() / ".git" / "quarnel" / "cleanup-at"));
}

} // namespace
} // namespace quarnel::test
