// The swarm's check in the terminal UI, the whole program in tmux against the scripted provider:
// a verifier's DONE runs the check the lead set, a failing check keeps the swarm going, and every
// run of the model-written command passes the permission gate in the session's mode of the moment.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/run_program.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TmuxStart swarm_check_run(const TmuxQuarnel& first, const TmuxTestProvider& provider, std::vector<std::string> args)
{
    TmuxStart start;
    start.cols = 140;
    start.rows = 40;
    start.cwd = first.work_dir();
    start.args = {"--model", "test-model@openai"};
    start.args.insert(start.args.end(), args.begin(), args.end());
    start.env = {{"XDG_DATA_HOME", (first.dir() / "data").string()},
                 {"QUARNEL_CONFIG_DIR", first.config_dir().string()},
                 {"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()}};
    return start;
}

std::optional<fs::path> board_path(const TmuxQuarnel& first)
{
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(first.dir() / "data", ec))
        if (entry.path().filename() == "board.jsonl")
            return entry.path();
    return std::nullopt;
}

std::string board_text(const TmuxQuarnel& first)
{
    const std::optional<fs::path> path = board_path(first);
    if (!path)
        return {};
    std::ifstream in(*path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The prompt stands before the continued session is shown, and showing it starts the screen
// over; the person's line goes in once its history was drawn.
void wait_continued(TmuxQuarnel& q)
{
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return q.output().find(" messages in the history") != std::string::npos; }, 30s))
        << q.screen();
}

// The lead sets a failing check and adds a verifier; the verifier claims DONE, and once the
// failure comes back to it, it does not.
constexpr const char* FIRST_SCRIPT =
    R"([{"when": "The swarm's check failed", "text": "@lead looking again"},)"
    R"( {"tool": "swarm_check", "args": {"command": "exit 2"}},)"
    R"( {"tool": "swarm_add", "args": {"name": "verifier", "brief": "check the work"}},)"
    R"( {"text": "the lead waits"},)"
    R"( {"when": "You are @verifier", "text": "@lead DONE"}])";

// After the restart the verifier claims DONE again when the person asks it to look.
constexpr const char* SECOND_SCRIPT =
    R"([{"when": "from you to verifier", "text": "@lead DONE"},)"
    R"( {"when": "The swarm's check failed", "text": "@lead looking again"},)"
    R"( {"text": "the lead waits"}])";

TEST(SwarmCheckProgram, AFailedCheckKeepsTheDoneFromStandingAndEachRunPassesTheGate)
{
    TmuxTestProvider provider(FIRST_SCRIPT);
    TmuxQuarnel first;
    first.start(swarm_check_run(first, provider, {"--yolo"}));
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    first.send_keys({"-l", "/swarm prove the work"});
    first.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return board_text(first).find("\"t\":\"checked\"") != std::string::npos; },
                                      60s))
        << first.screen() << "\n" << board_text(first) << "\n" << provider.log();
    const std::string board = board_text(first);
    EXPECT_NE(board.find("\"ok\":false,\"exit\":2"), std::string::npos) << board;
    EXPECT_EQ(board.find("\"t\":\"done\""), std::string::npos) << board;
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return provider.log().find("The swarm's check failed, so the DONE of post #") != std::string::npos; },
        30s))
        << provider.log();
    quit_with_ctrl_d(first);

    // Restarted in ask mode: the same check on the verifier's next DONE is put to the person, and
    // refused, it is the check's failure.
    TmuxTestProvider second_provider(SECOND_SCRIPT);
    TmuxQuarnel second;
    second.start(swarm_check_run(first, second_provider, {"-c", "--permission", "ask"}));
    ASSERT_TRUE(second.wait_screen("\xe2\x80\xba")) << second.screen();
    // Typed at once, before the continued session is shown: the swarm it goes on with is there.
    second.send_keys({"-l", "@verifier look again"});
    second.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return board_text(first).find(R"("from":"you","to":"verifier","text":"look again")") != std::string::npos; },
        30s))
        << second.screen() << "\n" << board_text(first);
    ASSERT_TRUE(second.wait_screen("bash exit 2 \xe2\x80\x94 ask mode", 60s))
        << second.screen() << "\n" << board_text(first) << "\n" << second_provider.log();
    second.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const std::string text = board_text(first);
            size_t count = 0;
            for (size_t at = text.find("\"t\":\"checked\""); at != std::string::npos;
                 at = text.find("\"t\":\"checked\"", at + 1))
                ++count;
            return count == 2;
        },
        30s))
        << second.screen() << "\n" << board_text(first);
    const std::string after = board_text(first);
    EXPECT_EQ(after.find("\"t\":\"done\""), std::string::npos) << after;
    EXPECT_NE(after.rfind("\"ok\":false"), after.find("\"ok\":false")) << after;
    quit_with_ctrl_d(second);
}

// The lead adds a member, which says hello; the session is left with the swarm on its board.
constexpr const char* LEFT_SCRIPT =
    R"([{"tool": "swarm_add", "args": {"name": "ann", "brief": "say hello"}},)"
    R"( {"text": "the lead waits"},)"
    R"( {"when": "You are @ann", "text": "@lead hello from ann"}])";

// When the swarm comes back, the person's `@ann` line is a post to the member.
constexpr const char* BACK_SCRIPT =
    R"([{"when": "from you to ann", "text": "@lead ann is back"},)"
    R"( {"text": "the lead read it"}])";

std::optional<std::string> session_id_of(const TmuxQuarnel& first)
{
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(first.dir() / "data", ec))
        if (entry.path().extension() == ".jsonl" && entry.path().parent_path().parent_path().filename() == "sessions") {
            // Members keep sessions of their own; the one to resume is the lead's.
            std::ifstream in(entry.path());
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text.find("You are @ann") == std::string::npos)
                return entry.path().stem().string();
        }
    return std::nullopt;
}

void leave_a_swarm(TmuxQuarnel& first, const TmuxTestProvider& provider)
{
    first.start(swarm_check_run(first, provider, {"--yolo"}));
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    first.send_keys({"-l", "/swarm greet the person"});
    first.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return provider.log().find("hello from ann") != std::string::npos; }, 60s))
        << first.screen() << "\n" << provider.log();
    quit_with_ctrl_d(first);
}

void ann_answers_the_person(TmuxQuarnel& second, const TmuxTestProvider& back, const TmuxQuarnel& first)
{
    second.send_keys({"-l", "@ann are you there"});
    second.send_keys({"Enter"});
    // The line is the person's post to ann on the board, and the person is told so; the answer
    // is looked for in all the program drew, as what follows may scroll it away.
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return board_text(first).find(R"("from":"you","to":"ann","text":"are you there")") != std::string::npos; },
        30s))
        << second.screen() << "\n" << board_text(first) << "\n" << back.log();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return second.output().find("went to @ann") != std::string::npos; }, 30s))
        << second.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return board_text(first).find("ann is back") != std::string::npos; }, 60s))
        << second.screen() << "\n" << board_text(first) << "\n" << back.log();
}

TEST(SwarmCheckProgram, ASwarmLeftComesBackFromItsBoardWithContinue)
{
    TmuxTestProvider provider(LEFT_SCRIPT);
    TmuxQuarnel first;
    leave_a_swarm(first, provider);

    TmuxTestProvider back(BACK_SCRIPT);
    TmuxQuarnel second;
    second.start(swarm_check_run(first, back, {"--yolo", "-c"}));
    ASSERT_TRUE(second.wait_screen("\xe2\x80\xba")) << second.screen();
    wait_continued(second);
    ann_answers_the_person(second, back, first);
    quit_with_ctrl_d(second);
}

TEST(SwarmCheckProgram, ResumeBringsTheSwarmOfTheResumedSessionBack)
{
    TmuxTestProvider provider(LEFT_SCRIPT);
    TmuxQuarnel first;
    leave_a_swarm(first, provider);
    const std::optional<std::string> id = session_id_of(first);
    ASSERT_TRUE(id) << "a session was kept";

    TmuxTestProvider back(BACK_SCRIPT);
    TmuxQuarnel second;
    second.start(swarm_check_run(first, back, {"--yolo"}));
    ASSERT_TRUE(second.wait_screen("\xe2\x80\xba")) << second.screen();
    second.send_keys({"-l", "/resume " + *id});
    second.send_keys({"Enter"});
    ASSERT_TRUE(second.wait_screen("hello from ann", 30s)) << second.screen();
    ann_answers_the_person(second, back, first);
    quit_with_ctrl_d(second);
}

// A crash cut the board's last line short: the person's post after the restart is on a line of
// its own, so the board shows it again after the next restart.
TEST(SwarmCheckProgram, APostAfterACutBoardLineIsThereAfterTheNextRestart)
{
    TmuxTestProvider provider(LEFT_SCRIPT);
    TmuxQuarnel first;
    leave_a_swarm(first, provider);
    const std::optional<fs::path> board = board_path(first);
    ASSERT_TRUE(board);
    const std::string whole = board_text(first);
    ASSERT_TRUE(whole.ends_with("}\n")) << whole;
    fs::resize_file(*board, whole.size() - 3);

    TmuxTestProvider back(BACK_SCRIPT);
    TmuxQuarnel second;
    second.start(swarm_check_run(first, back, {"--yolo", "-c"}));
    ASSERT_TRUE(second.wait_screen("\xe2\x80\xba")) << second.screen();
    wait_continued(second);
    ann_answers_the_person(second, back, first);
    quit_with_ctrl_d(second);

    TmuxTestProvider again(R"([{"text": "the lead read it"}])");
    TmuxQuarnel third;
    third.start(swarm_check_run(first, again, {"--yolo", "-c"}));
    ASSERT_TRUE(third.wait_screen("\xe2\x80\xba")) << third.screen();
    wait_continued(third);
    third.send_keys({"-l", "/swarm board"});
    third.send_keys({"Enter"});
    ASSERT_TRUE(third.wait_screen("1 members \xC2\xB7", 20s)) << third.screen();
    third.send_keys({"Tab"});
    ASSERT_TRUE(third.wait_screen("ann \xE2\x86\x92 @lead  @lead ann is back", 20s)) << third.screen();
    EXPECT_NE(third.screen().find(" you \xE2\x86\x92 @ann  are you there"), std::string::npos)
        << third.screen() << "\n" << board_text(first);
    third.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return !third.screen().contains("Tab pane \xC2\xB7"); }, 20s))
        << third.screen();
    quit_with_ctrl_d(third);
}

// The lead adds a member whose answer stalls after its first words: the person quits while it
// works.
constexpr const char* CUT_SCRIPT =
    R"([{"tool": "swarm_add", "args": {"name": "ann", "brief": "say hello"}},)"
    R"( {"text": "the lead waits"},)"
    R"( {"when": "You are @ann", "text": "@lead too late", "stall": 40}])";

// The member's own journal, as its child keeps it in the run's folder.
std::string member_journal_text(const TmuxQuarnel& first, const std::string& name)
{
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(first.dir() / "data", ec))
        if (entry.path().filename() == name + ".jsonl" && entry.path().parent_path().parent_path().extension() == ".swarm") {
            std::ifstream in(entry.path(), std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
    return {};
}

// Back with -c, the member is reminded that its answer never reached the board, and gives it.
constexpr const char* OWED_SCRIPT =
    R"([{"when": "The session ended while you worked", "text": "@lead the answer I owed"},)"
    R"( {"text": "the lead read it"}])";

TEST(SwarmCheckProgram, AMemberCutOffByQuittingOwesItsAnswerAfterContinue)
{
    TmuxTestProvider provider(CUT_SCRIPT);
    TmuxQuarnel first;
    first.start(swarm_check_run(first, provider, {"--yolo"}));
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    first.send_keys({"-l", "/swarm greet the person"});
    first.send_keys({"Enter"});
    // The member's turn has begun its journal: the prompt is in it, the answer on its way.
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return member_journal_text(first, "ann").find("[quarnel swarm] You are @ann,") != std::string::npos; }, 60s))
        << first.screen() << "\n" << provider.log();
    quit_with_ctrl_d(first);
    // The cut turn is no failure of the member's: the board still has it working.
    const std::string board = board_text(first);
    EXPECT_EQ(board.find("\"state\":\"failed\""), std::string::npos) << board;
    EXPECT_EQ(board.find("too late"), std::string::npos) << board;

    TmuxTestProvider back(OWED_SCRIPT);
    TmuxQuarnel second;
    second.start(swarm_check_run(first, back, {"--yolo", "-c"}));
    ASSERT_TRUE(second.wait_screen("\xe2\x80\xba")) << second.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return board_text(first).find("the answer I owed") != std::string::npos; },
                                      60s))
        << second.screen() << "\n" << board_text(first) << "\n" << back.log();
    EXPECT_EQ(back.log().find("too late"), std::string::npos);
    quit_with_ctrl_d(second);
}

} // namespace
} // namespace quarnel::test
