// `/role` in the terminal UI, the whole program in tmux against the scripted provider: a role
// staged with `--` reaches the next turn's system text, a clear takes it out again, the bare
// command opens the session role window, and no `/role` line ever reaches the model.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

#include <fstream>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

struct RoleScreen {
    explicit RoleScreen(const char* script) : provider(script) {}

    TmuxTestProvider provider;
    TmuxQuarnel q;

    void start(bool yolo = true, uint16_t cols = 120)
    {
        TmuxStart start;
        start.cols = cols;
        start.rows = 40;
        start.args = {"--model", "test-model@openai"};
        if (yolo)
            start.args.push_back("--yolo");
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
        q.start(start);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    }

    void line(const std::string& text)
    {
        q.send_keys({"-l", text});
        ASSERT_TRUE(q.wait_screen(text)) << q.screen();
        q.send_keys({"Enter"});
    }

    // The body of the last request the provider received.
    std::string last_request() const
    {
        const std::string log = provider.log();
        const size_t at = log.rfind("\"method\"");
        return at == std::string::npos ? std::string() : log.substr(at);
    }

    size_t requests() const
    {
        const std::string log = provider.log();
        size_t count = 0;
        for (size_t at = log.find("\"method\""); at != std::string::npos; at = log.find("\"method\"", at + 1))
            ++count;
        return count;
    }
};

TEST(RoleCommandProgram, AStagedRoleReachesTheNextTurnAndAClearTakesItOut)
{
    RoleScreen s(R"([{"text": "first answer"}, {"text": "second answer"}])");
    s.start();
    s.line("/role -- You review code.");
    ASSERT_TRUE(s.q.wait_screen("role: You review code. \xe2\x80\x94 from the next turn")) << s.q.screen();
    EXPECT_EQ(s.requests(), 0u) << s.provider.log();

    s.line("look at main");
    ASSERT_TRUE(s.q.wait_screen("first answer", 30s)) << s.q.screen();
    const std::string first = s.last_request();
    EXPECT_NE(first.find("You review code."), std::string::npos) << first;
    EXPECT_EQ(first.find("/role"), std::string::npos) << first;

    // The window shows the role in effect once the worker applied it.
    s.line("/role");
    ASSERT_TRUE(s.q.wait_screen("session role")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("You review code.")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("c clear")) << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.screen().find("c clear") == std::string::npos; }))
        << s.q.screen();

    s.line("/role --clear");
    ASSERT_TRUE(s.q.wait_screen("role cleared \xe2\x80\x94 from the next turn")) << s.q.screen();
    s.line("and now");
    ASSERT_TRUE(s.q.wait_screen("second answer", 30s)) << s.q.screen();
    const std::string second = s.last_request();
    EXPECT_EQ(second.find("You review code."), std::string::npos) << second;
    EXPECT_EQ(second.find("/role"), std::string::npos) << second;
    EXPECT_EQ(s.requests(), 2u) << s.provider.log();
}

// A session continued with `--continue` goes on with its role, and the session role window shows
// it in effect.
TEST(RoleCommandProgram, AContinuedSessionShowsItsRole)
{
    RoleScreen s(R"([{"text": "first answer"}, {"text": "second answer"}])");
    s.start();
    s.line("/role -- You review code.");
    ASSERT_TRUE(s.q.wait_screen("role: You review code. \xe2\x80\x94 from the next turn")) << s.q.screen();
    s.line("look at main");
    ASSERT_TRUE(s.q.wait_screen("first answer", 30s)) << s.q.screen();
    quit_with_ctrl_d_cleanly(s.q);

    TmuxQuarnel again;
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.cwd = s.q.work_dir();
    start.args = {"--model", "test-model@openai", "--yolo", "-c"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", s.provider.url()},
                 {"XDG_DATA_HOME", (s.q.dir() / "data").string()},
                 {"QUARNEL_CONFIG_DIR", s.q.config_dir().string()}};
    again.start(start);
    ASSERT_TRUE(again.wait_screen("2 messages in the history", 20s)) << again.screen();
    again.send_keys({"-l", "/role"});
    ASSERT_TRUE(again.wait_screen("/role")) << again.screen();
    again.send_keys({"Enter"});
    ASSERT_TRUE(again.wait_screen("session role")) << again.screen();
    EXPECT_TRUE(again.wait_screen("You review code.")) << again.screen();
    EXPECT_EQ(again.screen().find("now: none"), std::string::npos) << again.screen();
    again.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return again.screen().find("session role") == std::string::npos; }))
        << again.screen();
    quit_with_ctrl_d_cleanly(again);
}

// The open window follows the session: a clear pressed in it is staged ("next turn: none"), and
// once the worker has applied it the window shows the role in effect and offers the way back.
TEST(RoleCommandProgram, TheOpenWindowShowsTheRoleOnceTheSessionAppliedIt)
{
    RoleScreen s("[]");
    s.start();
    s.line("/role -- You review code.");
    ASSERT_TRUE(s.q.wait_screen("from the next turn")) << s.q.screen();
    s.line("/role");
    ASSERT_TRUE(s.q.wait_screen("session role")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("c clear")) << s.q.screen();
    s.q.send_keys({"c"});
    ASSERT_TRUE(s.q.wait_screen("b back")) << "the window kept the staged view: " << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("now: none")) << s.q.screen();
    EXPECT_EQ(s.q.screen().find("next turn:"), std::string::npos) << s.q.screen();
    // b puts the cleared role back; the window is closed by it.
    s.q.send_keys({"b"});
    ASSERT_TRUE(s.q.wait_screen("role: You review code. \xe2\x80\x94 from the next turn")) << s.q.screen();
    EXPECT_EQ(s.requests(), 0u) << s.provider.log();
}

// `/role TEXT` asks the model for a draft beside the conversation: the review sheet shows it next
// to the description, a clarification sends a second draft request with the first draft, and
// accepting stages the proposal, which the next turn's system text carries. Esc discards a draft.
TEST(RoleCommandProgram, ADraftIsReviewedClarifiedAndAcceptedForTheNextTurn)
{
    RoleScreen s(R"([{"when": "Draft standing duties", "text": "Code reviewer\nRead every diff before it lands."},
                     {"when": "Draft standing duties", "text": "Code reviewer\nRead every diff and name the risky lines."},
                     {"text": "turn answer"}])");
    s.start();
    s.line("/role --review");
    ASSERT_TRUE(s.q.wait_screen("No role draft to review.")) << s.q.screen();

    s.line("/role someone who reviews code");
    ASSERT_TRUE(s.q.wait_screen("review role")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("Read every diff before it lands.", 30s)) << s.q.screen();
    std::string screen = s.q.screen();
    EXPECT_NE(screen.find("Draft for review \xc2\xb7 test-model@openai"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Original:"), std::string::npos) << screen;
    EXPECT_NE(screen.find("someone who reviews code"), std::string::npos) << screen;
    EXPECT_NE(screen.find("a accept \xc2\xb7 c clarify \xc2\xb7 o use original \xc2\xb7 Esc discard"), std::string::npos)
        << screen;
    ASSERT_EQ(s.requests(), 1u) << s.provider.log();
    EXPECT_NE(s.last_request().find(R"(\"seed\":\"someone who reviews code\")"), std::string::npos) << s.last_request();
    EXPECT_EQ(s.last_request().find("/role"), std::string::npos) << s.last_request();

    // c: what should change; Enter sends it with the draft so far.
    s.q.send_keys({"c"});
    ASSERT_TRUE(s.q.wait_screen("What should change?")) << s.q.screen();
    s.q.send_keys({"-l", "name risky lines"});
    ASSERT_TRUE(s.q.wait_screen("name risky lines")) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("name the risky lines.", 30s)) << s.q.screen();
    ASSERT_EQ(s.requests(), 2u) << s.provider.log();
    const std::string second = s.last_request();
    EXPECT_NE(second.find(R"(\"previous_draft\":\"Code reviewer\\nRead every diff before it lands.\")"),
              std::string::npos)
        << second;
    EXPECT_NE(second.find(R"(\"clarification\":\"name risky lines\")"), std::string::npos) << second;

    s.q.send_keys({"a"});
    ASSERT_TRUE(s.q.wait_screen("role: Code reviewer \xe2\x80\x94 from the next turn")) << s.q.screen();
    s.line("look at main");
    ASSERT_TRUE(s.q.wait_screen("turn answer", 30s)) << s.q.screen();
    EXPECT_NE(s.last_request().find("Read every diff and name the risky lines."), std::string::npos) << s.last_request();

    // Esc discards a draft and the role stays.
    s.line("/role a tester");
    ASSERT_TRUE(s.q.wait_screen("Original:", 30s)) << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(s.q.wait_screen("Draft discarded. Role unchanged.")) << s.q.screen();
    s.line("/role --review");
    ASSERT_TRUE(s.q.wait_screen("No role draft to review.")) << s.q.screen();
}

// An answer that holds no role fails the draft and r asks again; o stages the description as
// typed instead of the proposal. The review never covers a question: a question card the model
// opens sets the review aside, and answering the card brings it back.
TEST(RoleCommandProgram, AFailedDraftIsRetriedTheOriginalIsUsedAndAQuestionPutsTheReviewAside)
{
    RoleScreen s(R"([{"when": "Draft standing duties", "text": "  \n  "},
                     {"when": "Draft standing duties", "text": "Tester\nBreak things on purpose."},
                     {"when": "Draft standing duties", "delay": 3, "text": "Scribe\nWrite down every decision."},
                     {"delay": 2, "tool": "question", "args": {"questions": [{"header": "Base", "question": "Which base branch?",
                                                                  "options": [{"label": "main"}, {"label": "dev"}]}]}},
                     {"text": "Thanks, noted."},
                     {"text": "turn answer"}])");
    s.start();
    s.line("/role a tester");
    ASSERT_TRUE(s.q.wait_screen("Draft failed: The model returned an empty role draft.", 30s)) << s.q.screen();
    std::string screen = s.q.screen();
    EXPECT_NE(screen.find("r retry \xc2\xb7 o use original \xc2\xb7 Esc discard"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Proposal:"), std::string::npos) << screen;
    // a and c need a proposal: nothing happens.
    s.q.send_keys({"a"});
    s.q.send_keys({"c"});
    s.q.send_keys({"r"});
    ASSERT_TRUE(s.q.wait_screen("Break things on purpose.", 30s)) << s.q.screen();
    screen = s.q.screen();
    EXPECT_EQ(screen.find("Draft failed"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("What should change?"), std::string::npos) << screen;
    EXPECT_EQ(s.requests(), 2u) << s.provider.log();

    // o: the words typed after /role become the role, not the proposal.
    s.q.send_keys({"o"});
    ASSERT_TRUE(s.q.wait_screen("role: a tester \xe2\x80\x94 from the next turn")) << s.q.screen();
    s.line("/role --review");
    ASSERT_TRUE(s.q.wait_screen("No role draft to review.")) << s.q.screen();

    // A turn runs; the person asks for a slow draft meanwhile, and the turn's question comes
    // while the review shows the draft being made.
    s.line("pick a base");
    s.line("/role someone who keeps notes");
    ASSERT_TRUE(s.q.wait_screen("Drafting\xe2\x80\xa6 The current role stays in effect.")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("Which base branch?", 30s)) << s.q.screen();
    EXPECT_EQ(s.q.screen().find("review role"), std::string::npos) << s.q.screen();
    // The session worker drafts once the turn is done; answering the card brings the review back.
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("Thanks, noted.", 30s)) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("review role")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("Write down every decision.")) << s.q.screen();
    s.q.send_keys({"a"});
    ASSERT_TRUE(s.q.wait_screen("role: Scribe \xe2\x80\x94 from the next turn")) << s.q.screen();
    s.line("and now");
    ASSERT_TRUE(s.q.wait_screen("turn answer", 30s)) << s.q.screen();
    EXPECT_NE(s.last_request().find("Write down every decision."), std::string::npos) << s.last_request();
    EXPECT_EQ(s.last_request().find("Break things on purpose."), std::string::npos) << s.last_request();
}

// A permission question the turn asks while the review is on screen: the review gives way to the
// card, and comes back with its draft once the question is answered and the turn is done.
TEST(RoleCommandProgram, APermissionQuestionPutsTheReviewAsideUntilItIsAnswered)
{
    RoleScreen s(R"([{"delay": 2, "tool": "bash", "args": {"command": "touch made.txt"}},
                     {"when": "Draft standing duties", "text": "Scribe\nWrite down every decision."},
                     {"text": "all done"}])");
    s.start(false);
    s.line("make the file");
    s.line("/role someone who keeps notes");
    ASSERT_TRUE(s.q.wait_screen("Drafting\xe2\x80\xa6 The current role stays in effect.")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("1. allow", 30s)) << s.q.screen();
    EXPECT_EQ(s.q.screen().find("review role"), std::string::npos) << s.q.screen();
    s.q.send_keys({"-l", "1"});
    ASSERT_TRUE(s.q.wait_screen("all done", 30s)) << s.q.screen();
    EXPECT_TRUE(std::filesystem::exists(s.q.work_dir() / "made.txt"));
    ASSERT_TRUE(s.q.wait_screen("review role", 30s)) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("Write down every decision.", 30s)) << s.q.screen();
    s.q.send_keys({"a"});
    ASSERT_TRUE(s.q.wait_screen("role: Scribe \xe2\x80\x94 from the next turn")) << s.q.screen();
}

// The first file of that name anywhere under `root`.
std::filesystem::path find_named(const std::filesystem::path& root, const std::string& name)
{
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        if (it->path().filename() == name)
            return it->path();
    return {};
}

TEST(RoleCommandProgram, AnAppliedRoleIsRememberedAndAFailedRecordIsTold)
{
    RoleScreen s(R"([{"text": "first answer"}, {"text": "second answer"}])");
    s.start();
    s.line("/role --preset architect");
    ASSERT_TRUE(s.q.wait_screen("architect \xc2\xb7 [built-in]")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("a assign")) << s.q.screen();
    s.q.send_keys({"a"});
    ASSERT_TRUE(s.q.wait_screen("from the next turn")) << s.q.screen();
    s.line("look at main");
    ASSERT_TRUE(s.q.wait_screen("first answer", 30s)) << s.q.screen();

    // The project's history sits beside the session's journal; the person's list in the data
    // directory itself.
    const std::filesystem::path data = s.q.dir() / "data";
    std::filesystem::path history;
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return !(history = find_named(data, "role-history")).empty(); }))
        << s.q.screen();
    EXPECT_NE(read_file(history).find(R"({"k":"builtin","s":"architect","h":")"), std::string::npos)
        << read_file(history);
    const std::filesystem::path recent = find_named(data, "role-recent-slugs");
    ASSERT_FALSE(recent.empty());
    EXPECT_NE(read_file(recent).find(R"({"s":"architect","o":"builtin","m":)"), std::string::npos)
        << read_file(recent);

    // A directory where the history should be: the role still applies and the failure is told.
    std::filesystem::remove(history);
    std::filesystem::create_directory(history);
    s.line("/role -- You review code.");
    ASSERT_TRUE(s.q.wait_screen("from the next turn")) << s.q.screen();
    s.line("and now");
    ASSERT_TRUE(s.q.wait_screen("second answer", 30s)) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("role history path is not a regular file")) << s.q.screen();
    EXPECT_NE(s.last_request().find("You review code."), std::string::npos) << s.last_request();
    EXPECT_TRUE(std::filesystem::is_directory(history));
}

TEST(RoleCommandProgram, RefusalsAndTheBareWindowAskNothing)
{
    RoleScreen s("[]");
    s.start();
    // `/role` alone opens the window; nothing goes to the model.
    s.line("/role");
    ASSERT_TRUE(s.q.wait_screen("now: none")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("p templates")) << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.screen().find("p templates") == std::string::npos; }))
        << s.q.screen();

    const struct {
        const char* line;
        const char* answer;
    } cases[] = {
        {"/role --preset ..", "Role not changed: invalid template slug."},
        {"/role --preset", "Role not changed: pass a template slug, e.g. /role --preset architect."},
        {"/role --bogus", "Role not changed: use /role --presets"},
        {"/role --", "Role not changed: use /role --presets"},
        {"/role --prev", "No previous role to switch back to."},
    };
    for (const auto& c : cases) {
        s.line(c.line);
        ASSERT_TRUE(s.q.wait_screen(c.answer)) << c.line << "\n" << s.q.screen();
    }

    // A built-in template is shown whole, and a stages it.
    s.line("/role --preset architect");
    ASSERT_TRUE(s.q.wait_screen("architect \xc2\xb7 [built-in]")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("Identify the behavior that must change")) << s.q.screen();
    s.q.send_keys({"a"});
    ASSERT_TRUE(s.q.wait_screen("role: Change architect \xe2\x80\x94 from the next turn")) << s.q.screen();
    EXPECT_EQ(s.requests(), 0u) << s.provider.log();
}

TEST(RoleCommandProgram, RecentRolesAreListedAndOneIsStagedAgain)
{
    RoleScreen s(R"([{"text": "first answer"}, {"text": "second answer"}, {"text": "third answer"}])");
    s.start();
    s.line("/role --history");
    ASSERT_TRUE(s.q.wait_screen("recent roles")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("no recent roles yet")) << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.screen().find("recent roles") == std::string::npos; }))
        << s.q.screen();

    // Two roles put into effect by two turns: a typed one, then a built-in template.
    s.line("/role -- You review code.");
    ASSERT_TRUE(s.q.wait_screen("from the next turn")) << s.q.screen();
    s.line("look at main");
    ASSERT_TRUE(s.q.wait_screen("first answer", 30s)) << s.q.screen();
    s.line("/role --preset architect");
    ASSERT_TRUE(s.q.wait_screen("architect \xc2\xb7 [built-in]")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("a assign")) << s.q.screen();
    s.q.send_keys({"a"});
    ASSERT_TRUE(s.q.wait_screen("role: Change architect")) << s.q.screen();
    s.line("and now");
    ASSERT_TRUE(s.q.wait_screen("second answer", 30s)) << s.q.screen();

    // Newest first; the typed role has no name of its own.
    s.line("/role --history");
    ASSERT_TRUE(s.q.wait_screen("\xe2\x95\xad recent roles \xe2\x94\x80")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("\xe2\x94\x80 1/2 \xe2\x95\xae")) << s.q.screen();
    // The role in force is marked.
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba   \xe2\x97\x8f architect    [recent]  Change architect")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("      recent role  [recent]  You review code.")) << s.q.screen();
    s.q.send_keys({"Down"});
    ASSERT_TRUE(s.q.wait_screen("\xe2\x94\x80 2/2 \xe2\x95\xae")) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("recent role \xc2\xb7 [recent]")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("a assign")) << s.q.screen();
    s.q.send_keys({"a"});
    ASSERT_TRUE(s.q.wait_screen("role: You review code. \xe2\x80\x94 from the next turn")) << s.q.screen();
    s.line("once more");
    ASSERT_TRUE(s.q.wait_screen("third answer", 30s)) << s.q.screen();
    EXPECT_NE(s.last_request().find("You review code."), std::string::npos) << s.last_request();

    // p in the session role window: the recent roles above the built-in templates.
    s.line("/role");
    ASSERT_TRUE(s.q.wait_screen("p templates")) << s.q.screen();
    s.q.send_keys({"p"});
    ASSERT_TRUE(s.q.wait_screen("\xe2\x95\xad role templates \xe2\x94\x80")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("recent role   [recent]    You review code.")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("architect     [built-in]  Change architect")) << s.q.screen();
    EXPECT_EQ(s.requests(), 3u) << s.provider.log();
}

TEST(RoleCommandProgram, TheTemplateListFiltersAndItsEditorChangesWhatIsAssigned)
{
    RoleScreen s(R"([{"text": "first answer"}])");
    s.start();
    s.line("/role --presets");
    ASSERT_TRUE(s.q.wait_screen("\xe2\x95\xad role templates \xe2\x94\x80")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("\xe2\x94\x80 1/11 \xe2\x95\xae")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("\xe2\x86\x91\xe2\x86\x93 choose \xc2\xb7 Enter preview \xc2\xb7 1-9,0 quick \xc2\xb7 / find \xc2\xb7 Esc close"))
        << s.q.screen();
    s.q.send_keys({"/"});
    s.q.send_keys({"-l", "zzz"});
    ASSERT_TRUE(s.q.wait_screen("no matching roles")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("type to filter \xc2\xb7 \xe2\x86\x91\xe2\x86\x93 move \xc2\xb7 Enter preview \xc2\xb7 Esc clear"))
        << s.q.screen();
    s.q.send_keys({"BSpace", "BSpace", "BSpace"});
    s.q.send_keys({"-l", "archi"});
    ASSERT_TRUE(s.q.wait_screen("/ archi\xe2\x96\x8f")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba ")) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("architect \xc2\xb7 [built-in]")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("now: none")) << s.q.screen();

    // The editor: the text grows by a line, Ctrl+S shows it again, a assigns it.
    s.q.send_keys({"e"});
    ASSERT_TRUE(s.q.wait_screen("architect \xc2\xb7 edit role")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("Ctrl+S done")) << s.q.screen();
    s.q.send_keys({"C-End"});
    s.q.send_keys({"Enter"});
    s.q.send_keys({"-l", "Answer in haiku."});
    ASSERT_TRUE(s.q.wait_screen("Answer in haiku.\xe2\x96\x8f")) << s.q.screen();
    s.q.send_keys({"C-s"});
    ASSERT_TRUE(s.q.wait_screen("a assign")) << s.q.screen();
    s.q.send_keys({"a"});
    ASSERT_TRUE(s.q.wait_screen("from the next turn")) << s.q.screen();

    s.line("look at main");
    ASSERT_TRUE(s.q.wait_screen("first answer", 30s)) << s.q.screen();
    const std::string request = s.last_request();
    EXPECT_NE(request.find("Answer in haiku."), std::string::npos) << request;
    EXPECT_NE(request.find("Identify the behavior that must change"), std::string::npos) << request;
    EXPECT_EQ(request.find("/role"), std::string::npos) << request;
}

// The templates list goes to its ends with End and Home, and the preview keeps the keys it has
// no use for (Tab, Enter) to itself instead of closing.
TEST(RoleCommandProgram, TheListGoesToItsEndsAndThePreviewKeepsStrayKeys)
{
    RoleScreen s("[]");
    s.start();
    s.line("/role --presets");
    // The top line: the title, and the selected row's number and the count at its right end.
    const std::string first = " 1/";
    ASSERT_TRUE(s.q.wait_screen("role templates \xe2\x94\x80")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen(first)) << s.q.screen();
    const std::string screen = s.q.screen();
    const size_t at = screen.find(first, screen.find("role templates")) + first.size();
    const std::string count = screen.substr(at, screen.find_first_not_of("0123456789", at) - at);
    ASSERT_FALSE(count.empty()) << screen;
    ASSERT_NE(count, "1") << screen;

    s.q.send_keys({"End"});
    ASSERT_TRUE(s.q.wait_screen(" " + count + "/" + count + " \xe2\x95\xae")) << s.q.screen();
    s.q.send_keys({"Home"});
    ASSERT_TRUE(s.q.wait_screen(first + count + " \xe2\x95\xae")) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("a assign \xc2\xb7 e edit")) << s.q.screen();

    // Neither key leaves the preview: e still finds it there.
    s.q.send_keys({"Tab"});
    s.q.send_keys({"Enter"});
    s.q.send_keys({"e"});
    ASSERT_TRUE(s.q.wait_screen("edit role")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("Ctrl+S done")) << s.q.screen();
    EXPECT_EQ(s.requests(), 0u) << s.provider.log();
}

// The role editor applies with Ctrl+Enter (the kitty protocol's CSI 13;5u) as with Ctrl+S, and the
// text assigned reaches the next turn.
TEST(RoleCommandProgram, CtrlEnterAppliesTheEditedRole)
{
    RoleScreen s(R"([{"text": "first answer"}])");
    s.start();
    s.line("/role --preset architect");
    ASSERT_TRUE(s.q.wait_screen("a assign \xc2\xb7 e edit")) << s.q.screen();
    s.q.send_keys({"e"});
    ASSERT_TRUE(s.q.wait_screen("Ctrl+S done")) << s.q.screen();
    s.q.send_keys({"C-End"});
    s.q.send_keys({"-l", " Be brief."});
    ASSERT_TRUE(s.q.wait_screen("Be brief.\xe2\x96\x8f")) << s.q.screen();
    s.q.tmux({"send-keys", "-t", "q", "-H", "1b", "5b", "31", "33", "3b", "35", "75"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        const std::string now = s.q.screen();
        return now.find("a assign") != std::string::npos && now.find("edit role") == std::string::npos;
    })) << s.q.screen();
    s.q.send_keys({"a"});
    ASSERT_TRUE(s.q.wait_screen("from the next turn")) << s.q.screen();

    s.line("look at main");
    ASSERT_TRUE(s.q.wait_screen("first answer", 30s)) << s.q.screen();
    const std::string request = s.last_request();
    EXPECT_NE(request.find("Be brief."), std::string::npos) << request;
    EXPECT_EQ(s.requests(), 1u) << s.provider.log();
}

// A bracketed paste into the templates list's filter narrows the list (its line break becomes a
// space) and leaves the prompt empty; a paste into the preview is dropped.
TEST(RoleCommandProgram, APasteGoesIntoTheTemplatesFilterNotThePrompt)
{
    RoleScreen s("[]");
    s.start();
    s.line("/role --presets");
    ASSERT_TRUE(s.q.wait_screen("role templates \xe2\x94\x80")) << s.q.screen();
    s.q.send_keys({"/"});
    ASSERT_TRUE(s.q.wait_screen("/ \xe2\x96\x8f")) << s.q.screen();
    s.q.tmux({"set-buffer", "-b", "filter", "archi\n"});
    s.q.tmux({"paste-buffer", "-p", "-b", "filter", "-t", "q"});
    ASSERT_TRUE(s.q.wait_screen("/ archi \xe2\x96\x8f")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen(" 1/1 \xe2\x95\xae")) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("architect \xc2\xb7 [built-in]")) << s.q.screen();
    s.q.tmux({"set-buffer", "-b", "stray", "stray words"});
    s.q.tmux({"paste-buffer", "-p", "-b", "stray", "-t", "q"});
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(s.q.wait_screen("role templates \xe2\x94\x80")) << s.q.screen();
    // Esc clears the kept filter, a second one closes the list.
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.screen().find("/ archi") == std::string::npos; }))
        << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.screen().find("role templates") == std::string::npos; }))
        << s.q.screen();
    const std::string screen = s.q.screen();
    EXPECT_EQ(screen.find("archi"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("stray words"), std::string::npos) << screen;
}

// A draft under review keeps stray keys and pastes to itself: a paste, Enter and Tab neither close
// the review nor reach the prompt, and a accepts the proposal afterwards.
TEST(RoleCommandProgram, TheReviewKeepsStrayKeysAndPastes)
{
    RoleScreen s(R"([{"when": "Draft standing duties", "text": "Code reviewer\nRead every diff before it lands."}])");
    s.start();
    s.line("/role someone who reviews code");
    ASSERT_TRUE(s.q.wait_screen("Read every diff before it lands.", 30s)) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("a accept")) << s.q.screen();
    s.q.tmux({"set-buffer", "-b", "stray", "stray words"});
    s.q.tmux({"paste-buffer", "-p", "-b", "stray", "-t", "q"});
    s.q.send_keys({"Enter"});
    s.q.send_keys({"Tab"});
    s.q.send_keys({"a"});
    ASSERT_TRUE(s.q.wait_screen("role: Code reviewer \xe2\x80\x94 from the next turn")) << s.q.screen();
    const std::string screen = s.q.screen();
    EXPECT_EQ(screen.find("stray words"), std::string::npos) << screen;
    EXPECT_EQ(s.requests(), 1u) << s.provider.log();
}

// A terminal narrower than 30 columns shows one line in place of the template list; it stays
// open, and Esc closes it.
TEST(RoleCommandProgram, TheTemplateListSaysWhenTheWindowIsTooNarrow)
{
    for (const uint16_t cols : {uint16_t(29), uint16_t(30)}) {
        RoleScreen s("[]");
        s.start(true, cols);
        s.line("/role --presets");
        if (cols == 29) {
            ASSERT_TRUE(s.q.wait_screen("role templates: make the win\xe2\x80\xa6")) << s.q.screen();
            EXPECT_EQ(s.q.screen().find("architect"), std::string::npos) << s.q.screen();
            s.q.send_keys({"Escape"});
            ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.screen().find("make the wi") == std::string::npos; }))
                << s.q.screen();
        } else {
            ASSERT_TRUE(s.q.wait_screen("architect")) << s.q.screen();
            EXPECT_EQ(s.q.screen().find("make the wi"), std::string::npos) << s.q.screen();
        }
    }
}

TEST(RoleCommandProgram, AnOwnRoleFileIsFoundByItsNameOrTheListSaysNot)
{
    RoleScreen s("[]");
    std::filesystem::create_directories(s.q.work_dir() / ".quarnel" / "roles");
    std::ofstream(s.q.work_dir() / ".quarnel" / "roles" / "deploy.md") << "Deploy duties\nShip with care.\n";
    s.start();
    s.line("/role --preset deploy");
    ASSERT_TRUE(s.q.wait_screen("deploy \xc2\xb7 [project]")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("Ship with care.")) << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(s.q.wait_screen("\xe2\x95\xad role templates \xe2\x94\x80")) << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.screen().find("role templates") == std::string::npos; }))
        << s.q.screen();
    s.line("/role --preset nowhere");
    ASSERT_TRUE(s.q.wait_screen("Role template `nowhere` was not found; pick one from the list.")) << s.q.screen();
    EXPECT_EQ(s.requests(), 0u) << s.provider.log();
}

} // namespace
} // namespace quarnel::test
