// The whole program in tmux, in a git repository with a bare origin: `/git` lists the work tree
// by section and the last commits (F7 opens it too); p asks "push … / runs: git push …" and pushes only after y,
// while any other key cancels the question and pushes nothing; words after `/git` get its keys for an answer.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace quarnel::test {
namespace git_window_program {

using namespace std::chrono_literals;

ProgramOutput gw_git(const std::filesystem::path& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"-c", "user.name=T", "-c", "user.email=t@example.invalid"};
    all.insert(all.end(), args.begin(), args.end());
    return run_program(program_path("git"), {all, {}, {}, {}, dir.string()});
}

void gw_git_ok(const std::filesystem::path& dir, const std::vector<std::string>& args)
{
    const ProgramOutput out = gw_git(dir, args);
    ASSERT_EQ(out.exit_code, 0) << "git " << args.front() << ": " << out.err;
}

// A work tree on main tracking a bare origin, one commit ahead of it, with a staged, a changed and
// an untracked file. The commit's subject holds an ESC sequence, drawn as text.
void gw_repository(const TmuxQuarnel& q)
{
    const std::filesystem::path origin = q.dir() / "origin.git";
    gw_git_ok(q.dir(), {"init", "-q", "--bare", "-b", "main", origin.string()});
    const std::filesystem::path work = q.work_dir();
    gw_git_ok(work, {"init", "-q", "-b", "main", "."});
    std::ofstream(work / "a.txt") << "a\n";
    std::ofstream(work / "b.txt") << "b\n";
    gw_git_ok(work, {"add", "a.txt", "b.txt"});
    gw_git_ok(work, {"commit", "-q", "-m", "first"});
    gw_git_ok(work, {"remote", "add", "origin", origin.string()});
    gw_git_ok(work, {"push", "-q", "-u", "origin", "main"});
    std::ofstream(work / "a.txt") << "a2\n";
    gw_git_ok(work, {"commit", "-q", "-am", "second \x1b[31mred"});
    std::ofstream(work / "b.txt") << "b2\n";
    std::ofstream(work / "c.txt") << "c\n";
    gw_git_ok(work, {"add", "c.txt"});
    std::ofstream(work / "new.txt") << "n\n";
}

std::string gw_origin_head(const TmuxQuarnel& q)
{
    return gw_git(q.dir() / "origin.git", {"rev-parse", "main"}).out;
}

// The session in the repository's work folder, at 110×34, until its prompt shows.
void gw_start(TmuxQuarnel& q, const TmuxTestProvider& provider)
{
    TmuxStart start;
    start.cols = 110;
    start.rows = 34;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

TEST(GitWindowProgram, StatusListsTheTreeBySectionAndPushRunsOnlyAfterYes)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    gw_repository(q);
    const std::string before = gw_origin_head(q);
    ASSERT_NO_FATAL_FAILURE(gw_start(q, provider));

    q.send_keys({"-l", "/git"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("git \xC2\xB7 main")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x86\x91" "1 origin/main")) << "ahead of the upstream: " << q.screen();
    EXPECT_TRUE(q.wait_screen("Staged \xC2\xB7 1")) << q.screen();
    EXPECT_TRUE(q.wait_screen("A c.txt")) << q.screen();
    EXPECT_TRUE(q.wait_screen("Changed \xC2\xB7 1")) << q.screen();
    EXPECT_TRUE(q.wait_screen("M b.txt")) << q.screen();
    EXPECT_TRUE(q.wait_screen("Untracked \xC2\xB7 1")) << q.screen();
    EXPECT_TRUE(q.wait_screen("? new.txt")) << q.screen();
    ASSERT_TRUE(q.wait_screen("Log")) << q.screen();
    EXPECT_TRUE(q.wait_screen("second ^[[31mred \xC2\xB7 T,")) << "the ESC sequence drawn as text: " << q.screen();
    EXPECT_TRUE(q.wait_screen("first \xC2\xB7 T,")) << q.screen();
    EXPECT_TRUE(q.wait_screen("Space stage/unstage \xC2\xB7 p push")) << q.screen();

    // Enter on the first file (the staged one) opens its diff in a sheet; Esc comes back.
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("+c")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("Space stage/unstage \xC2\xB7 p push")) << q.screen();

    // p asks; another key cancels and nothing is pushed.
    q.send_keys({"p"});
    ASSERT_TRUE(q.wait_screen("push 1 commit of main to origin/main")) << q.screen();
    EXPECT_TRUE(q.wait_screen("runs: git push")) << q.screen();
    q.send_keys({"n"});
    ASSERT_TRUE(q.wait_screen("cancelled: nothing was run")) << q.screen();
    EXPECT_EQ(gw_origin_head(q), before);

    // p, then y: the push runs and origin has the second commit.
    q.send_keys({"p"});
    ASSERT_TRUE(q.wait_screen("runs: git push")) << q.screen();
    q.send_keys({"y"});
    const std::string local = gw_git(q.work_dir(), {"rev-parse", "main"}).out;
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return gw_origin_head(q) == local; }, 15s))
        << gw_origin_head(q) << " " << local << q.screen();
    // The status is read again: no longer ahead.
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("\xE2\x86\x91" "1 origin/main") == std::string::npos; }))
        << q.screen();

    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("Staged \xC2\xB7 1") == std::string::npos; }))
        << q.screen();
    // F7 opens it again.
    q.send_keys({"F7"});
    EXPECT_TRUE(q.wait_screen("Staged \xC2\xB7 1")) << q.screen();
}

// A session started in a folder below the checkout's top: the window's paths are the status's,
// written from the top, and its diff and its stage read them from there.
TEST(GitWindowProgram, BelowTheTopTheDiffAndTheStageFindTheStatussPaths)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    const std::filesystem::path work = q.work_dir();
    const std::filesystem::path sub = work / "sub";
    std::filesystem::create_directories(sub);
    gw_git_ok(work, {"init", "-q", "-b", "main", "."});
    std::ofstream(sub / "s.txt") << "s\n";
    gw_git_ok(work, {"add", "sub/s.txt"});
    gw_git_ok(work, {"commit", "-q", "-m", "first"});
    std::ofstream(sub / "s.txt") << "s2\n";
    TmuxStart start;
    start.cols = 110;
    start.rows = 34;
    start.cwd = sub;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();

    q.send_keys({"-l", "/git"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("M sub/s.txt")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("sub/s.txt \xC2\xB7 changed")) << q.screen();
    EXPECT_TRUE(q.wait_screen("+s2")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("Space stage/unstage \xC2\xB7 p push")) << q.screen();
    q.send_keys({"Space"});
    ASSERT_TRUE(q.wait_screen("Staged \xC2\xB7 1")) << q.screen();
    EXPECT_EQ(gw_git(work, {"status", "--porcelain"}).out, "M  sub/s.txt\n");
}

// A diff tool named in the repository's config is not run for any side: the untracked file's
// diff is git's own, like the staged and the changed ones.
TEST(GitWindowProgram, DiffsNeverRunTheRepositorysDiffTool)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    gw_repository(q);
    const std::filesystem::path ran = q.dir() / "external-ran";
    const std::filesystem::path tool = q.dir() / "ext.sh";
    std::ofstream(tool) << "#!/bin/sh\ntouch '" << ran.string() << "'\necho EXTERNAL TOOL\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    gw_git_ok(q.work_dir(), {"config", "diff.external", tool.string()});
    ASSERT_NO_FATAL_FAILURE(gw_start(q, provider));

    q.send_keys({"-l", "/git"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("? new.txt")) << q.screen();
    struct Step {
        std::string_view title;
        std::string_view line;
    };
    for (const Step& step : {Step{"c.txt \xC2\xB7 staged", "+c"}, Step{"b.txt \xC2\xB7 changed", "+b2"},
                             Step{"new.txt \xC2\xB7 untracked", "+n"}}) {
        q.send_keys({"Enter"});
        ASSERT_TRUE(q.wait_screen(std::string(step.title))) << q.screen();
        EXPECT_TRUE(q.wait_screen(std::string(step.line))) << q.screen();
        EXPECT_EQ(q.screen().find("EXTERNAL TOOL"), std::string::npos) << q.screen();
        q.send_keys({"Escape"});
        ASSERT_TRUE(q.wait_screen("Space stage/unstage \xC2\xB7 p push")) << q.screen();
        q.send_keys({"Down"});
    }
    EXPECT_FALSE(std::filesystem::exists(ran));
}

// `/git` takes no words: any are answered with the window's keys and the window stays shut, in a
// repository or outside one.
TEST(GitWindowProgram, WordsAfterGitAreAnsweredWithTheWindowsKeys)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    gw_repository(q);
    ASSERT_NO_FATAL_FAILURE(gw_start(q, provider));

    q.send_keys({"-l", "/git status"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("the repository: \xE2\x86\x91\xE2\x86\x93, Enter")) << q.screen();
    EXPECT_TRUE(q.wait_screen("Space \xE2\x80\x94 stage or unstage")) << q.screen();
    EXPECT_EQ(q.screen().find("Staged \xC2\xB7 1"), std::string::npos) << "the window stays shut: " << q.screen();

    q.send_keys({"-l", "/git"});
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("Staged \xC2\xB7 1")) << q.screen();
}

// `/git` alone outside a repository says why the window does not open.
TEST(GitWindowProgram, OutsideARepositoryGitSaysSo)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    ASSERT_NO_FATAL_FAILURE(gw_start(q, provider));
    // A turn first: by its end the git thread has long found no repository.
    q.send_keys({"-l", "hi"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("unused", 20s)) << q.screen();
    q.send_keys({"-l", "/git"});
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("the session is not in a git repository")) << q.screen();
    q.send_keys({"-l", "/git log"});
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("Space \xE2\x80\x94 stage or unstage")) << q.screen();
}

// Where git cannot read a status (an empty .git, no repository at all, a repository whose index
// is broken) `/git` says the session has no repository instead of a window that waits for a status
// forever; git's own reason is in the transcript when git was asked.
TEST(GitWindowProgram, WhereNoStatusCanBeReadGitSaysSo)
{
    struct Case {
        const char* what;
        void (*make)(const TmuxQuarnel& q);
        bool git_asked; // the git thread ran and git refused
    };
    const Case cases[] = {
        {"an empty .git", [](const TmuxQuarnel& q) { std::filesystem::create_directory(q.work_dir() / ".git"); },
         true},
        {"no repository", [](const TmuxQuarnel&) {}, false},
        {"a broken index",
         [](const TmuxQuarnel& q) {
             gw_git_ok(q.work_dir(), {"init", "-q", "-b", "main", "."});
             gw_git_ok(q.work_dir(), {"commit", "-q", "--allow-empty", "-m", "first"});
             std::ofstream(q.work_dir() / ".git" / "index") << "junk\n";
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TmuxTestProvider provider(R"([{"text": "unused"}])");
        TmuxQuarnel q;
        c.make(q);
        ASSERT_NO_FATAL_FAILURE(gw_start(q, provider));
        // A turn first: by its end the git thread has long answered the first status.
        q.send_keys({"-l", "hi"});
        q.send_keys({"Enter"});
        ASSERT_TRUE(q.wait_screen("unused", 20s)) << q.screen();
        if (c.git_asked) {
            EXPECT_TRUE(q.wait_screen("git: git status: fatal")) << q.screen();
        }
        q.send_keys({"-l", "/git"});
        q.send_keys({"Enter"});
        EXPECT_TRUE(q.wait_screen("the session is not in a git repository")) << q.screen();
        EXPECT_EQ(q.screen().find("reading the repository"), std::string::npos) << q.screen();
    }
}

// The keys table over the jobs window, then a click on the side panel's Git: the repository
// window takes the screen, and Esc leaves the prompt, with neither the table nor the jobs window
// back. F7 over a sheet opens it the same way.
TEST(GitWindowProgram, TheWindowOpensInPlaceOfTheSheetAndTheWindowUnderIt)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    gw_repository(q);
    TmuxStart start;
    start.cols = 140;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    const std::string keys_table = "keys (F1 \xe2\x80\x94 this table";
    const std::string staged = "Staged \xC2\xB7 1";

    q.send_keys({"-l", "/jobs"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("background jobs")) << q.screen();
    q.send_keys({"F1"});
    ASSERT_TRUE(q.wait_screen(keys_table)) << q.screen();
    ASSERT_TRUE(q.wait_screen("Git main", 15s)) << "the side panel's Git line: " << q.screen();
    ASSERT_TRUE(press_on(q, "Git main")) << q.screen();
    ASSERT_TRUE(q.wait_screen(staged)) << q.screen();
    EXPECT_EQ(q.screen().find(keys_table), std::string::npos) << q.screen();
    EXPECT_EQ(q.screen().find("background jobs"), std::string::npos) << q.screen();

    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find(staged) == std::string::npos; })) << q.screen();
    const std::string after = q.screen();
    EXPECT_EQ(after.find(keys_table), std::string::npos) << "the sheet stays closed: " << after;
    EXPECT_EQ(after.find("background jobs"), std::string::npos) << "the jobs window stays closed: " << after;

    // Ctrl+O's transcript sheet, then F7.
    const std::string transcript = "nothing yet: the transcript starts with the first request";
    q.send_keys({"C-o"});
    ASSERT_TRUE(q.wait_screen(transcript)) << q.screen();
    q.send_keys({"F7"});
    ASSERT_TRUE(q.wait_screen(staged)) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find(staged) == std::string::npos; })) << q.screen();
    EXPECT_FALSE(TmuxQuarnel::wait_for([&] { return q.screen().find(transcript) != std::string::npos; },
                                       std::chrono::milliseconds(1000)))
        << "the transcript sheet stays closed: " << q.screen();
}

// The memory and schedules windows are drawn after the repository window: a press on the side
// panel's Git shows the repository window over them, it takes the keys, and its Esc brings back
// the window that stayed open under it.
TEST(GitWindowProgram, TheMemoryAndSchedulesWindowsStayOpenUnderIt)
{
    TmuxQuarnel q;
    gw_repository(q);
    TmuxStart start;
    start.cols = 140;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    ASSERT_TRUE(q.wait_screen("Git main", 15s)) << "the side panel's Git line: " << q.screen();
    const std::string staged = "Staged \xC2\xB7 1";

    struct Case {
        std::string command;
        std::string shown; // what the window shows while it is in front
    };
    const Case cases[] = {{"/memory", "nothing remembered yet"}, {"/schedule", "nothing scheduled: /loop 10m"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        q.send_keys({"-l", c.command});
        q.send_keys({"Enter"});
        ASSERT_TRUE(q.wait_screen(c.shown)) << q.screen();
        ASSERT_TRUE(press_on(q, "Git main")) << q.screen();
        ASSERT_TRUE(q.wait_screen(staged)) << q.screen();
        EXPECT_EQ(q.screen().find(c.shown), std::string::npos) << q.screen();
        // Esc is the repository window's: the window under it comes back.
        q.send_keys({"Escape"});
        ASSERT_TRUE(q.wait_screen(c.shown)) << q.screen();
        EXPECT_EQ(q.screen().find(staged), std::string::npos) << q.screen();
        q.send_keys({"Escape"});
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find(c.shown) == std::string::npos; }))
            << q.screen();
    }
}

} // namespace git_window_program
} // namespace quarnel::test
