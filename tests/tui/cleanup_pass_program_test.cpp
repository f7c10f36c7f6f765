// The terminal UI's unattended cleanup in tmux: a session in a repository with an old merged
// branch removes it and says so in one notice; the stamp then keeps a second session that day
// from cleaning again; `memory_dream_cleanup = off` keeps it from running at all.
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

void run_session(TmuxQuarnel& q, const TmuxTestProvider& provider)
{
    TmuxStart start;
    start.cols = 130;
    start.rows = 30;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

void quit(TmuxQuarnel& q)
{
    q.send_keys({"-l", "/quit"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }, 15s)) << q.screen();
}

TEST(CleanupPassProgram, OnceADayWithOneNotice)
{
    TmuxTestProvider provider("[]");
    TmuxQuarnel q;
    cleanup_git(q.work_dir(), {"init", "-q", "-b", "main", "."});
    cleanup_git(q.work_dir(), {"commit", "-q", "--allow-empty", "-m", "first"});
    old_branch(q.work_dir(), "old");
    cleanup_git(q.work_dir(), {"branch", "fresh"}); // merged but not old: stays

    run_session(q, provider);
    ASSERT_TRUE(q.wait_screen("cleanup: removed branches 1 \xe2\x80\x94 0 B freed (`memory_dream_cleanup`)", 20s))
        << q.screen();
    quit(q);
    EXPECT_FALSE(has_branch(q.work_dir(), "old"));
    EXPECT_TRUE(has_branch(q.work_dir(), "fresh"));
    const std::string stamp = read_file(q.work_dir() / ".git" / "quarnel" / "cleanup-at");
    EXPECT_FALSE(stamp.empty());
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;

    // The same day a second session leaves a new old branch alone (the pass joins before exit).
    old_branch(q.work_dir(), "old2");
    TmuxQuarnel second;
    fs::remove_all(second.work_dir());
    fs::create_directory_symlink(q.work_dir(), second.work_dir());
    run_session(second, provider);
    quit(second);
    EXPECT_TRUE(has_branch(q.work_dir(), "old2"));
}

TEST(CleanupPassProgram, OffInTheSettings)
{
    TmuxTestProvider provider("[]");
    TmuxQuarnel q;
    cleanup_git(q.work_dir(), {"init", "-q", "-b", "main", "."});
    cleanup_git(q.work_dir(), {"commit", "-q", "--allow-empty", "-m", "first"});
    old_branch(q.work_dir(), "old");
    fs::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "settings.toml") << "memory_dream_cleanup = \"off\"\n";
    run_session(q, provider);
    quit(q);
    EXPECT_TRUE(has_branch(q.work_dir(), "old"));
    EXPECT_FALSE(fs::exists(q.work_dir() / ".git" / "quarnel" / "cleanup-at"));
}

} // namespace
} // namespace quarnel::test
