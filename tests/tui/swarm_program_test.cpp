// A swarm in the terminal UI, the whole program in tmux against the scripted provider: `/swarm
// TASK` hands the lead its prompt, the lead's `swarm_add` starts a member as a child of the
// program, the member's answer becomes its post to the lead, and the idle lead takes it in a
// turn of its own.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "tests/support/run_program.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// The lead's `swarm_add`; then the lead's next step and the member's turn, in either order, both
// answered alike; then the lead's turn over the member's post.
constexpr const char* SWARM_SCRIPT =
    R"([{"tool": "swarm_add", "args": {"name": "ann", "brief": "say hello"}},)"
    R"( {"text": "@lead hello from ann"},)"
    R"( {"text": "@lead hello from ann"},)"
    R"( {"text": "the swarm said hello"}])";

TEST(SwarmProgram, ALeadAddsAMemberWhosePostComesBackToIt)
{
    TmuxTestProvider provider(SWARM_SCRIPT);
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 140;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/swarm greet the person"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("the swarm said hello", 60s)) << q.screen() << "\n" << provider.log();
    const std::string screen = q.screen();
    EXPECT_EQ(screen.find("not available yet"), std::string::npos) << screen;
    const std::string log = provider.log();
    // The lead's prompt, the member's first-turn prompt, and the member's post framed for the lead.
    EXPECT_NE(log.find("You coordinate a swarm for this task:"), std::string::npos) << log;
    EXPECT_NE(log.find("[quarnel swarm] You are @ann, a member of a swarm led by @lead."), std::string::npos) << log;
    EXPECT_NE(log.find("[quarnel swarm post #1 from ann to lead;"), std::string::npos) << log;
    EXPECT_NE(log.find("member @ann joined and starts on its brief"), std::string::npos) << log;
}

// The models of the member's requests, one line each.
std::string member_models(const std::string& log)
{
    const ProgramOutput read = run_python("import json, sys\n"
                                          "for l in sys.stdin:\n"
                                          "    if l.strip() and 'You are @ann, a member' in l:\n"
                                          "        print(json.loads(l)['body'].get('model'))\n",
                                          log);
    return read.out + read.err;
}

// A member runs on the lead's model as the person left it: a `/model` before `/swarm` reaches
// the member's child.
TEST(SwarmProgram, AMemberRunsOnTheModelSetSinceTheStart)
{
    TmuxTestProvider provider(SWARM_SCRIPT);
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 160;
    start.rows = 40;
    start.args = {"--model", "gpt-5.4@openai", "--url", provider.url(), "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/model gpt-5.5@openai"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("gpt-5.5@openai \xC2\xB7 ready")) << q.screen();
    q.send_keys({"-l", "/swarm greet the person"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("the swarm said hello", 60s)) << q.screen() << "\n" << provider.log();
    EXPECT_EQ(member_models(provider.log()), "gpt-5.5\n") << provider.log();
}


// The swarm's status block under the prompt, the board window (`/swarm board`, Tab to the posts,
// Enter to open one, Esc to close, Enter in the journal to address its member) and the `/swarm` report, over the
// same run.
TEST(SwarmProgram, TheBlockTheBoardAndTheReportShowTheRun)
{
    TmuxTestProvider provider(SWARM_SCRIPT);
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/swarm greet the person"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("the swarm said hello", 60s)) << q.screen() << "\n" << provider.log();
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x87 swarm \xC2\xB7 1 member", 20s)) << q.screen();
    EXPECT_NE(q.screen().find("@ann"), std::string::npos) << q.screen();

    q.send_keys({"-l", "/swarm board"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("1 members \xC2\xB7", 20s)) << q.screen();
    EXPECT_NE(q.screen().find("1 run"), std::string::npos) << q.screen();
    q.send_keys({"Tab"});
    ASSERT_TRUE(q.wait_screen("#1 ann \xE2\x86\x92 @lead", 20s)) << q.screen();
    // Enter on the chosen post opens it whole in the message pane: its header on a row of its own
    // (in the posts pane the row begins with the cursor and goes on with the post's first line).
    const auto header_alone = [&] {
        for (const std::string& line : q.screen_lines()) {
            const size_t header = line.find("\xE2\x94\x82 #");
            const size_t lead = header == std::string::npos ? header : line.find("@lead", header);
            const size_t close = lead == std::string::npos ? lead : line.find("\xE2\x94\x82", lead);
            if (close != std::string::npos && line.substr(lead + 5, close - lead - 5).find_first_not_of(' ') == std::string::npos)
                return true;
        }
        return false;
    };
    EXPECT_FALSE(header_alone()) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for(header_alone, 20s)) << q.screen();
    // Shift+Tab goes back to the posts.
    q.send_keys({"BTab"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return !header_alone(); }, 20s)) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return !q.screen().contains("Tab pane \xC2\xB7"); }, 20s)) << q.screen();

    // The board opens again on the roster; Shift+Tab from there is the journal, whose Enter
    // addresses its member: the board closes on "@ann " in the input line.
    q.send_keys({"-l", "/swarm board"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("1 members \xC2\xB7", 20s)) << q.screen();
    q.send_keys({"BTab"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba @ann", 20s)) << q.screen();
    // The input line may reach the terminal before the rest of the frame that closes the board.
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return !q.screen().contains("1 members \xC2\xB7"); }, 20s)) << q.screen();
    for (int i = 0; i < 5; ++i)
        q.send_keys({"BSpace"});

    q.send_keys({"-l", "/swarm"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("check: none", 20s)) << q.screen();
    const std::string screen = q.screen();
    EXPECT_NE(screen.find("swarm \xC2\xB7 greet the person"), std::string::npos) << screen;
    EXPECT_NE(screen.find("posts: "), std::string::npos) << screen;
    EXPECT_NE(screen.find("worktrees kept: none"), std::string::npos) << screen;
}

// The rows of the board window between its pane tabs and its footer; the transcript above it
// shows the posts too.
std::string board_rows(TmuxQuarnel& q)
{
    std::string rows;
    bool inside = false;
    for (const std::string& line : q.screen_lines()) {
        if (line.contains("Tab pane \xC2\xB7"))
            break;
        if (inside)
            rows += line + "\n";
        inside = inside || line.contains("Roster \xC2\xB7 Posts");
    }
    return rows;
}

// Two members, each posting to the lead: the board's posts pane shows the posts of the member
// under the roster cursor, and walking the roster changes them.
TEST(SwarmProgram, ThePostsPaneShowsTheChosenMembersPosts)
{
    TmuxTestProvider provider(
        R"([{"tool": "swarm_add", "args": {"name": "ann", "brief": "say hello"},)"
        R"(   "more": [{"tool": "swarm_add", "args": {"name": "bob", "brief": "say hi"}}]},)"
        R"( {"text": "@lead ANN-WORDS", "when": "You are @ann"},)"
        R"( {"text": "@lead BOB-WORDS", "when": "You are @bob"},)"
        R"( {"text": "the swarm said hello"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/swarm greet the person"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const std::string log = provider.log();
            return log.contains("ANN-WORDS") && log.contains("BOB-WORDS");
        },
        60s))
        << q.screen() << "\n" << provider.log();
    ASSERT_TRUE(q.wait_screen("the swarm said hello", 60s)) << q.screen();
    q.send_keys({"-l", "/swarm board"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("2 members \xC2\xB7", 20s)) << q.screen();
    q.send_keys({"Tab"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return board_rows(q).contains(" ann \xE2\x86\x92 @lead"); }, 20s)) << q.screen();
    EXPECT_FALSE(board_rows(q).contains("BOB-WORDS")) << q.screen();
    q.send_keys({"BTab"});
    q.send_keys({"Down"});
    q.send_keys({"Tab"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return board_rows(q).contains(" bob \xE2\x86\x92 @lead"); }, 20s)) << q.screen();
    EXPECT_FALSE(board_rows(q).contains("ANN-WORDS")) << q.screen();
    q.send_keys({"Escape"});
}

// A long post read whole in the board's message pane: one turn of the wheel walks it three
// lines, as in every other window, not a page; only a bare Tab or Shift+Tab leaves the pane.
constexpr const char* LONG_POST_SCRIPT =
    R"([{"tool": "swarm_add", "args": {"name": "ann", "brief": "say hello"}},)"
    R"( {"text": "@lead hello\nline 02 of the post\nline 03 of the post\nline 04 of the post\nline 05 of the post\nline 06 of the post\nline 07 of the post\nline 08 of the post\nline 09 of the post\nline 10 of the post\nline 11 of the post\nline 12 of the post\nline 13 of the post\nline 14 of the post\nline 15 of the post\nline 16 of the post\nline 17 of the post\nline 18 of the post\nline 19 of the post\nline 20 of the post\nline 21 of the post\nline 22 of the post\nline 23 of the post\nline 24 of the post\nline 25 of the post\nline 26 of the post\nline 27 of the post\nline 28 of the post\nline 29 of the post\nline 30 of the post\nline 31 of the post\nline 32 of the post\nline 33 of the post\nline 34 of the post\nline 35 of the post\nline 36 of the post\nline 37 of the post\nline 38 of the post\nline 39 of the post\nline 40 of the post"},)"
    R"( {"text": "@lead hello\nline 02 of the post\nline 03 of the post\nline 04 of the post\nline 05 of the post\nline 06 of the post\nline 07 of the post\nline 08 of the post\nline 09 of the post\nline 10 of the post\nline 11 of the post\nline 12 of the post\nline 13 of the post\nline 14 of the post\nline 15 of the post\nline 16 of the post\nline 17 of the post\nline 18 of the post\nline 19 of the post\nline 20 of the post\nline 21 of the post\nline 22 of the post\nline 23 of the post\nline 24 of the post\nline 25 of the post\nline 26 of the post\nline 27 of the post\nline 28 of the post\nline 29 of the post\nline 30 of the post\nline 31 of the post\nline 32 of the post\nline 33 of the post\nline 34 of the post\nline 35 of the post\nline 36 of the post\nline 37 of the post\nline 38 of the post\nline 39 of the post\nline 40 of the post"},)"
    R"( {"text": "the swarm said hello"}])";

TEST(SwarmProgram, TheWheelWalksALongPostThreeLinesAtATime)
{
    TmuxTestProvider provider(LONG_POST_SCRIPT);
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/swarm greet the person"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("the swarm said hello", 60s)) << q.screen() << "\n" << provider.log();
    q.send_keys({"-l", "/swarm board"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("1 members \xC2\xB7", 20s)) << q.screen();
    q.send_keys({"Tab"});
    ASSERT_TRUE(q.wait_screen("#1 ann \xE2\x86\x92 @lead", 20s)) << q.screen();
    // The newest post is chosen first; ann's long one stands above it.
    q.send_keys({"Up"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("line 05 of the post", 20s)) << q.screen();
    // The number of the first line of the post inside the board (the transcript shows the post
    // too); 0 when none is shown.
    const auto first_shown = [&] {
        const std::string row = "\xE2\x94\x82 line ";
        for (const std::string& line : q.screen_lines())
            if (line.starts_with(row) && line.find(" of the post") == row.size() + 2)
                return std::stoi(line.substr(row.size(), 2));
        return 0;
    };
    // The first turn takes the header off the top; from then on the top row is a line of the post.
    const int opened = first_shown();
    ASSERT_GT(opened, 0) << q.screen();
    q.send_keys({"-l", "\x1b[<65;10;20M"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return first_shown() != opened; }, 20s)) << q.screen();
    const int before = first_shown();
    q.send_keys({"-l", "\x1b[<65;10;20M"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return first_shown() != before; }, 20s)) << q.screen();
    EXPECT_EQ(first_shown(), before + 3) << q.screen();
    q.send_keys({"-l", "\x1b[<64;10;20M"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return first_shown() == before; }, 20s)) << q.screen();
    // Ctrl+Tab (as a terminal speaking the kitty keyboard protocol sends it) is no Tab: the post
    // stays open and the wheel walks it on.
    q.send_keys({"-l", "\x1b[9;5u"});
    q.send_keys({"-l", "\x1b[<65;10;20M"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return first_shown() != before; }, 20s)) << q.screen();
    EXPECT_EQ(first_shown(), before + 3) << q.screen();
}

// An isolated member in a cargo project: its worktree's target/ is seeded from the session's
// build, and the lead's model reads how in the answer of its `swarm_add`.
constexpr const char* SEEDED_SCRIPT =
    R"([{"tool": "swarm_add", "args": {"name": "ann", "brief": "say hello", "isolate": true}},)"
    R"( {"text": "@lead hello from ann"},)"
    R"( {"text": "@lead hello from ann"},)"
    R"( {"text": "the swarm said hello"}])";

void seeded_git(const std::filesystem::path& dir, std::vector<std::string> args)
{
    ProgramRun run;
    run.args = std::move(args);
    run.cwd = dir.string();
    run.env = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@t"}, {"GIT_COMMITTER_NAME", "t"},
               {"GIT_COMMITTER_EMAIL", "t@t"}};
    const ProgramOutput out = run_program("/usr/bin/git", run);
    ASSERT_EQ(out.exit_code, 0) << out.err;
}

void seeded_put(const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(SwarmProgram, AnIsolatedMembersTargetIsSeededFromTheSessionsBuild)
{
    TmuxTestProvider provider(SEEDED_SCRIPT);
    TmuxQuarnel q;
    namespace fs = std::filesystem;
    const fs::path repo = q.dir() / "proj";
    seeded_put(repo / "Cargo.toml", "[package]\nname = \"proj\"\n");
    seeded_put(repo / "src" / "lib.rs", "pub fn f() {}\n");
    seeded_put(repo / ".gitignore", "/target\n");
    seeded_git(repo, {"init", "-q", "-b", "main"});
    seeded_git(repo, {"add", "-A"});
    seeded_git(repo, {"commit", "-q", "-m", "one"});
    // One library unit of the build tool, built after its source was written.
    const fs::path debug = repo / "target" / "debug";
    const std::string hash = "00112233445566aa";
    const fs::path fp = debug / ".fingerprint" / ("proj-" + hash);
    seeded_put(debug / ".cargo-lock", "");
    seeded_put(fp / "lib-proj", "0100000000000000");
    seeded_put(fp / "lib-proj.json", "{\"rustc\":7,\"features\":\"[]\",\"path\":1,\"deps\":[],\"local\":[],"
                                     "\"rustflags\":[],\"config\":0}");
    seeded_put(fp / "dep-lib-proj", "x");
    seeded_put(debug / "deps" / ("proj-" + hash + ".d"), "proj.d: src/lib.rs\n");
    seeded_put(debug / "deps" / ("libproj-" + hash + ".rlib"), "rlib");
    const auto later = fs::last_write_time(repo / "src" / "lib.rs") + std::chrono::seconds(5);
    for (const fs::path& p : {fp / "lib-proj", fp / "dep-lib-proj"})
        fs::last_write_time(p, later);

    TmuxStart start;
    start.cols = 140;
    start.rows = 40;
    start.cwd = repo;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/swarm greet the person"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("the swarm said hello", 60s)) << q.screen() << "\n" << provider.log();
    const std::string log = provider.log();
    EXPECT_NE(log.find("member @ann joined and starts on its brief\\ntarget/ seeded from the session's: 1 units ("),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" copied) into debug, "), std::string::npos) << log;
    // The member's worktree shares the session's library by a hard link.
    const fs::path worktree = repo / ".git" / "quarnel-swarm";
    bool linked = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(worktree))
        if (entry.path().filename().string().ends_with("-ann"))
            linked = fs::hard_link_count(entry.path() / "target" / "debug" / "deps" / ("libproj-" + hash + ".rlib")) == 2;
    EXPECT_TRUE(linked);
}

// One member's post to another starts the other's turn. A member is shown at work while its turn
// runs and as waiting once it has answered; when every member waits, the lead hears that the
// swarm is quiet.
TEST(SwarmProgram, AMembersPostStartsTheMemberItNamesAndAnAnsweredMemberWaits)
{
    TmuxTestProvider provider(
        R"([{"tool": "swarm_add", "args": {"name": "ann", "brief": "ask bob"},)"
        R"(   "more": [{"tool": "swarm_add", "args": {"name": "bob", "brief": "answer ann"}}]},)"
        R"( {"text": "@bob ANN-ASKS", "when": "You are @ann", "hold": "ann-go"},)"
        R"( {"text": "@lead BOB-READY", "when": "You are @bob"},)"
        R"( {"text": "@lead BOB-ANSWERS", "when": "You are @bob"},)"
        R"( {"text": "the lead read it"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 140;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/swarm ask and answer"});
    q.send_keys({"Enter"});
    // Bob has answered its brief and waits; ann's answer is held, so its turn still runs.
    const auto block_shows = [&](std::initializer_list<std::string_view> rows) {
        const std::string screen = q.screen();
        return std::all_of(rows.begin(), rows.end(), [&](std::string_view row) { return screen.contains(row); });
    };
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return block_shows({"\xE2\x97\x90 @ann \xC2\xB7", "\xE2\x97\x8B @bob \xC2\xB7 waiting"}); }, 60s))
        << q.screen() << "\n" << provider.log();
    EXPECT_FALSE(provider.log().contains("post #2 from ann to bob;")) << provider.log();

    provider.release("ann-go");
    // Ann's answer is its post to bob, which starts bob's turn over it; bob's answer reaches the lead.
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return provider.log().contains("BOB-ANSWERS"); }, 60s))
        << q.screen() << "\n" << provider.log();
    EXPECT_TRUE(provider.log().contains("[quarnel swarm post #2 from ann to bob;")) << provider.log();
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return block_shows({"\xE2\x97\x8B @ann \xC2\xB7 waiting", "\xE2\x97\x8B @bob \xC2\xB7 waiting"}); }, 30s))
        << q.screen();
    EXPECT_FALSE(q.screen().contains("\xE2\x97\x90 @")) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for(
        [&] { return provider.log().contains("Every member is quiet (2 waiting, 0 paused)"); }, 30s))
        << q.screen() << "\n" << provider.log();
}

// A continued session takes up its own swarm run, not a copy a person left beside it under the
// run's name with a word after it.
TEST(SwarmProgram, AContinuedSessionTakesUpItsRunNotACopyBesideIt)
{
    TmuxTestProvider provider(R"([{"text": "the answer"}])");
    TmuxQuarnel first;
    TmuxStart start;
    start.cols = 140;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"XDG_DATA_HOME", (first.dir() / "data").string()},
                 {"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()}};
    first.start(start);
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    first.send_keys({"-l", "hi"});
    first.send_keys({"Enter"});
    ASSERT_TRUE(first.wait_screen("the answer")) << first.screen();
    quit_with_ctrl_d(first);

    std::optional<std::filesystem::path> journal;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(first.dir() / "data", ec))
        if (entry.path().extension() == ".jsonl" && entry.path().parent_path().parent_path().filename() == "sessions")
            journal = entry.path();
    ASSERT_TRUE(journal);
    std::filesystem::path root = *journal;
    root.replace_extension("swarm");
    const auto board = [&](const std::string& run, const std::string& task) {
        std::filesystem::create_directories(root / run);
        std::ofstream(root / run / "board.jsonl") << R"({"t":"start","task":")" << task << R"(","at":1,"reads":true})" << "\n";
    };
    board("20260101-000001", "the real run");
    board("20260101-000001-old", "an old copy");

    TmuxQuarnel second;
    start.cwd = first.work_dir();
    start.args.push_back("-c");
    start.env.push_back({"QUARNEL_CONFIG_DIR", first.config_dir().string()});
    second.start(start);
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return second.output().find(" messages in the history") != std::string::npos; }, 30s))
        << second.screen();
    second.send_keys({"-l", "/swarm"});
    second.send_keys({"Enter"});
    ASSERT_TRUE(second.wait_screen("swarm \xC2\xB7 the real run")) << second.screen();
    EXPECT_EQ(second.screen().find("an old copy"), std::string::npos) << second.screen();
}

} // namespace
} // namespace quarnel::test
