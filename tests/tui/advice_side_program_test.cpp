// `/ask` and `/btw` in the terminal UI, the whole program in tmux against the scripted provider:
// the advisor answers under its request's title and reaches the model with the next message; the
// refusals say why and ask nothing; the side question asks the model aside, its answer streams
// into its window and never joins the conversation.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

struct AdviceScreen {
    explicit AdviceScreen(const char* script) : provider(script) {}

    TmuxTestProvider provider;
    TmuxQuarnel q;

    void start(const std::string& settings, const std::string& lang = "en")
    {
        std::ofstream(q.config_dir() / "settings.toml") << settings;
        TmuxStart start;
        start.cols = 120;
        start.rows = 40;
        start.args = {"--model", "test-model@openai", "--yolo"};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", lang}};
        q.start(start);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    }

    void line(const std::string& text)
    {
        q.send_keys({text});
        ASSERT_TRUE(q.wait_screen(text)) << q.screen();
        q.send_keys({"Enter"});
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

TEST(AdviceSideProgram, TheAdvisorAnswersUnderItsTitleAndTheModelGetsItNext)
{
    AdviceScreen s(R"([{"text": "split the parser first"}, {"text": "noted the advice"}])");
    s.start("advisor = \"test-model@openai\"\n");
    s.line("/ask which way?");
    ASSERT_TRUE(s.q.wait_screen("split the parser first", 60s)) << s.q.screen();
    const std::string screen = s.q.screen();
    EXPECT_NE(screen.find("advisor test-model \xc2\xb7 \xc2\xabwhich way?\xc2\xbb"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("not available yet"), std::string::npos) << screen;
    const std::string asked = s.provider.log();
    EXPECT_NE(asked.find("which way?"), std::string::npos) << asked;

    s.line("go on");
    ASSERT_TRUE(s.q.wait_screen("noted the advice", 30s)) << s.q.screen();
    const std::string log = s.provider.log();
    const std::string last = log.substr(log.rfind("\"method\""));
    EXPECT_NE(last.find("split the parser first"), std::string::npos) << last;
}

// Esc at rest takes a waiting `/ask` off: the footer says so, the advisor's late answer is never
// shown nor handed to the model, and a later `/ask` is answered as usual.
TEST(AdviceSideProgram, EscTakesAWaitingAdvisorRequestOff)
{
    // The conversation's own request names the second question too: its answer is matched first.
    AdviceScreen s(R"([{"when": "proceed with the plan", "text": "carrying on"}, {"when": "too slow?", "text": "late advice", "hold": "late"},)"
                   R"( {"when": "again?", "text": "prompt advice"}])");
    s.start("advisor = \"test-model@openai\"\n");
    s.line("/ask too slow?");
    ASSERT_TRUE(s.q.wait_for([&] { return s.requests() == 1; }, 30s)) << s.provider.log();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(s.q.wait_screen("the advisor has been taken off", 10s)) << s.q.screen();
    s.line("/ask again?");
    ASSERT_TRUE(s.q.wait_screen("prompt advice", 60s)) << s.q.screen();
    // The slow answer goes out now; a second on, it would have come.
    s.provider.release("late");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(s.q.screen().find("late advice"), std::string::npos) << s.q.screen();
    s.line("proceed with the plan");
    ASSERT_TRUE(s.q.wait_screen("carrying on", 30s)) << s.q.screen();
    const std::string log = s.provider.log();
    const std::string last = log.substr(log.rfind("\"method\""));
    EXPECT_NE(last.find("prompt advice"), std::string::npos) << last;
    EXPECT_EQ(last.find("late advice"), std::string::npos) << last;
}

// A session that ends while its advisor still thinks does not wait for the answer.
TEST(AdviceSideProgram, QuittingWhileTheAdvisorThinksDoesNotWaitForIt)
{
    AdviceScreen s(R"([{"when": "slow one?", "text": "too late", "delay": 60}])");
    s.start("advisor = \"test-model@openai\"\n");
    s.line("/ask slow one?");
    ASSERT_TRUE(s.q.wait_for([&] { return s.requests() == 1; }, 30s)) << s.provider.log();
    s.q.send_keys({"-l", "/quit"});
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_for([&] { return s.q.exit_status().has_value(); }, 20s)) << s.q.screen();
}

// An advisor named without an account sits on the session's account as it stands: after a
// `/model` to another account, `/ask` goes there.
TEST(AdviceSideProgram, TheAdvisorSitsOnTheAccountTheSessionMovedTo)
{
    TmuxTestProvider a("[]");
    TmuxTestProvider b(R"([{"text": "split the parser first"}])");
    const auto base = [](const TmuxTestProvider& p) { return p.url().substr(0, p.url().rfind("/chat/completions")); };
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"deepseek/a":{"type":"api-key","key":"ka","base":")" + base(a) +
               R"(","api":"openai"},"deepseek/b":{"type":"api-key","key":"kb","base":")" + base(b) +
               R"(","api":"openai"}}})";
    std::ofstream(q.config_dir() / "settings.toml") << "advisor = \"deepseek-flash\"\n";
    TmuxStart start;
    start.cols = 140;
    start.args = {"--model", "deepseek-pro@deepseek/a", "--yolo"};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/model deepseek-pro@deepseek/b"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("deepseek-pro@deepseek/b \xC2\xB7 ready")) << q.screen();
    q.send_keys({"-l", "/ask which way?"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("split the parser first", 60s)) << q.screen() << "\n" << a.log();
    EXPECT_EQ(a.log().find("which way?"), std::string::npos) << a.log();
    EXPECT_NE(b.log().find("\"model\": \"deepseek-flash\""), std::string::npos) << b.log();
}

// A failed command's output that holds a private key reaches the advisor with the key's block,
// markers and body, as one "[redacted]"; the line before it stays.
TEST(AdviceSideProgram, AFailedCommandsPrivateKeyReachesTheAdvisorRedactedWhole)
{
    AdviceScreen s(R"([{"tool": "bash", "args": {"command": "cat key.txt; exit 3"}}, {"text": "the command failed"},)"
                   R"( {"text": "look at the key handling"}])");
    std::filesystem::create_directories(s.q.work_dir());
    std::ofstream(s.q.work_dir() / "key.txt") << "make: *** no rule\n-----BEGIN OPENSSH PRIVATE KEY-----\n"
                                                 "b3BlbnNzaC1rZXktdjEAAAAABG5v\nQyNTUxOQAAACDmK3Zr\n"
                                                 "-----END OPENSSH PRIVATE KEY-----\n";
    s.start("advisor = \"test-model@openai\"\n");
    s.line("run it");
    ASSERT_TRUE(s.q.wait_screen("the command failed", 60s)) << s.q.screen();
    s.line("/ask what went wrong?");
    ASSERT_TRUE(s.q.wait_screen("look at the key handling", 60s)) << s.q.screen();
    const std::string log = s.provider.log();
    const size_t question = log.find("what went wrong?");
    ASSERT_NE(question, std::string::npos) << log;
    const size_t begin = log.rfind('\n', question) == std::string::npos ? 0 : log.rfind('\n', question) + 1;
    const std::string asked = log.substr(begin, log.find('\n', question) - begin);
    EXPECT_NE(asked.find("make: *** no rule\\n[redacted]"), std::string::npos) << asked;
    for (const char* hidden : {"PRIVATE KEY", "b3BlbnNzaC1rZXktdjEAAAAABG5v", "QyNTUxOQAAACDmK3Zr"})
        EXPECT_EQ(asked.find(hidden), std::string::npos) << hidden << "\n" << asked;
}

TEST(AdviceSideProgram, AskRefusalsSayWhyAndAskNothing)
{
    AdviceScreen s("[]");
    s.start("");
    s.line("/ask   ");
    ASSERT_TRUE(s.q.wait_screen("what to ask about: `/ask QUESTION`")) << s.q.screen();
    s.line("/ask which way?");
    ASSERT_TRUE(s.q.wait_screen("no advisor set: `/model`, Ctrl+H on a row")) << s.q.screen();
    EXPECT_EQ(s.requests(), 0u) << s.provider.log();
}

// The request of the `<btw>` side question and the text it holds in the provider's log.
std::vector<std::string> side_requests(const std::string& log)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(at, end - at);
        if (line.find("A side question from the person") != std::string::npos)
            lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

TEST(AdviceSideProgram, BtwOpensItsWindowAndEscClosesIt)
{
    AdviceScreen s("[]");
    s.start("");
    // Alone, the window opens and asks nothing.
    s.line("/btw");
    ASSERT_TRUE(s.q.wait_screen("Esc close")) << s.q.screen();
    EXPECT_NE(s.q.screen().find("btw"), std::string::npos) << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(s.q.wait_for([&] { return s.q.screen().find("Esc close") == std::string::npos; }, 10s))
        << s.q.screen();
    EXPECT_EQ(s.requests(), 0u) << s.provider.log();
}

// The side question goes to the model after the conversation so far, its answer fills the
// window, a follow-up carries the answered exchange, Ctrl+K keeps it as a transcript note, and
// the conversation's next request carries none of it.
TEST(AdviceSideProgram, BtwAsksTheModelAsideAndTheConversationNeverSeesIt)
{
    AdviceScreen s(R"([{"text": "the parser is done"},)"
                   R"( {"when": "and then?", "text": "then the lexer"},)"
                   R"( {"when": "A side question from the person", "text": "X is the unknown", "pieces": 3},)"
                   R"( {"text": "carrying on"}])");
    s.start("");
    s.line("hello there");
    ASSERT_TRUE(s.q.wait_screen("the parser is done", 30s)) << s.q.screen();

    s.line("/btw what is X?");
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba what is X?")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("X is the unknown", 30s)) << s.q.screen();
    EXPECT_EQ(s.q.screen().find("not available yet"), std::string::npos) << s.q.screen();
    std::vector<std::string> asked = side_requests(s.provider.log());
    ASSERT_EQ(asked.size(), 1u) << s.provider.log();
    EXPECT_NE(asked[0].find("<btw>"), std::string::npos) << asked[0];
    EXPECT_NE(asked[0].find("what is X?"), std::string::npos) << asked[0];
    // The conversation so far comes before the question.
    EXPECT_NE(asked[0].find("hello there"), std::string::npos) << asked[0];
    EXPECT_NE(asked[0].find("the parser is done"), std::string::npos) << asked[0];

    // A follow-up typed into the window carries the answered exchange.
    s.q.send_keys({"and then?"});
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba and then?")) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("then the lexer", 30s)) << s.q.screen();
    asked = side_requests(s.provider.log());
    ASSERT_EQ(asked.size(), 2u) << s.provider.log();
    EXPECT_NE(asked[1].find("what is X?"), std::string::npos) << asked[1];
    EXPECT_NE(asked[1].find("X is the unknown"), std::string::npos) << asked[1];

    // Ctrl+K keeps the side conversation as a note of the transcript, for the person alone.
    s.q.send_keys({"C-k"});
    ASSERT_TRUE(s.q.wait_for([&] { return s.q.screen().find("Esc close") == std::string::npos; }, 10s))
        << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("btw \xe2\x80\xba what is X?")) << s.q.screen();
    s.line("go on");
    ASSERT_TRUE(s.q.wait_screen("carrying on", 30s)) << s.q.screen();
    const std::string log = s.provider.log();
    const std::string last = log.substr(log.rfind("\"method\""));
    EXPECT_NE(last.find("go on"), std::string::npos) << last;
    EXPECT_EQ(last.find("what is X?"), std::string::npos) << last;
    EXPECT_EQ(last.find("X is the unknown"), std::string::npos) << last;
    EXPECT_EQ(last.find("A side question from the person"), std::string::npos) << last;
}

// In a Russian UI the line under a side answer is Russian to its last unit: the tokens in and
// out and the seconds it took.
TEST(AdviceSideProgram, BtwAnswerLineIsRussianInTheRussianUi)
{
    AdviceScreen s(R"([{"text": "X is the unknown"}])");
    s.start("", "ru");
    s.line("/btw what is X?");
    ASSERT_TRUE(s.q.wait_screen("X is the unknown", 30s)) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("\xd0\xb2\xd0\xb2\xd0\xbe\xd0\xb4 ", 30s)) << s.q.screen();
    std::string stats;
    for (const std::string& row : s.q.screen_lines())
        if (row.find("\xd0\xb2\xd0\xb2\xd0\xbe\xd0\xb4 ") != std::string::npos)
            stats = row;
    // "ввод N · ответ N · S.T с", closed by the window's frame.
    static const std::regex LINE("\xe2\x94\x82 \xd0\xb2\xd0\xb2\xd0\xbe\xd0\xb4 [0-9]+ \xc2\xb7 "
                                 "\xd0\xbe\xd1\x82\xd0\xb2\xd0\xb5\xd1\x82 [0-9]+ \xc2\xb7 [0-9]+\\.[0-9] "
                                 "\xd1\x81 +\xe2\x94\x82.*");
    EXPECT_TRUE(std::regex_match(stats, LINE)) << stats << "\n" << s.q.screen();
}

// The instructions of a request as the provider's log holds it: its system message's text.
std::string request_system_text(const std::string& line)
{
    const auto read = quarnel::test::run_python(
        "import json,sys\nm=json.loads(sys.stdin.read())['body']['messages']\n"
        "s=[x['content'] for x in m if x['role']=='system']\n"
        "s=s[0] if s else ''\nprint(s if isinstance(s,str) else ''.join(p.get('text','') for p in s), end='')",
        line);
    EXPECT_EQ(read.exit_code, 0) << read.err << line;
    return read.out;
}

// The session's role reaches the side question as it reaches the conversation's requests: the
// side request's instructions are the turn's own up to the closing follow-ups instruction.
TEST(AdviceSideProgram, BtwCarriesTheSessionsRoleInItsInstructions)
{
    AdviceScreen s(R"([{"text": "the parser is done"},)"
                   R"( {"when": "A side question from the person", "text": "X is the unknown"}])");
    s.start("");
    s.line("/role -- You review code carefully.");
    ASSERT_TRUE(s.q.wait_screen("from the next turn")) << s.q.screen();
    s.line("hello there");
    ASSERT_TRUE(s.q.wait_screen("the parser is done", 30s)) << s.q.screen();
    s.line("/btw what is X?");
    ASSERT_TRUE(s.q.wait_screen("X is the unknown", 30s)) << s.q.screen();
    const std::vector<std::string> asked = side_requests(s.provider.log());
    ASSERT_EQ(asked.size(), 1u) << s.provider.log();
    const std::string log = s.provider.log();
    const std::string turn = request_system_text(log.substr(0, log.find('\n')));
    const std::string side = request_system_text(asked[0]);
    const std::string duties = "User-selected session duties (subject to harness and project rules and explicit "
                               "human directions; not authorization for any action):\nYou review code carefully.";
    EXPECT_NE(turn.find(duties), std::string::npos) << turn;
    EXPECT_TRUE(side.ends_with(duties)) << side;
    EXPECT_TRUE(turn.starts_with(side)) << side << "\n---\n" << turn;
}

// The side answer reads as the conversation's answers do: its markdown is drawn, not shown as
// marks.
TEST(AdviceSideProgram, BtwDrawsTheAnswersMarkdown)
{
    AdviceScreen s(R"([{"text": "# Plan\n\nuse **the musl** target\n\n```\nmake all\n```\n\n| step | who |\n|---|---|\n| build | ci |"}])");
    s.start("");
    s.line("/btw how to build?");
    ASSERT_TRUE(s.q.wait_screen("use the musl target", 30s)) << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("make all")) << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("\xe2\x94\x82 step  \xe2\x94\x82 who \xe2\x94\x82")) << s.q.screen();
    const std::string screen = s.q.screen();
    for (const char* mark : {"# Plan", "**", "```", "|---|"})
        EXPECT_EQ(screen.find(mark), std::string::npos) << mark << "\n" << screen;
    EXPECT_NE(screen.find("Plan"), std::string::npos) << screen;
}

// Asked while a turn runs, the side answer comes and the turn goes on; closing the window while
// an answer comes stops it.
TEST(AdviceSideProgram, BtwAnswersDuringATurnAndClosingStopsTheAnswer)
{
    AdviceScreen s(R"([{"text": "slow work finished", "delay": 6},)"
                   R"( {"when": "and after?", "text": "the next aside"},)"
                   R"( {"when": "keeps going", "text": "one two three four five six seven eight", "pieces": 8, "pace": 4},)"
                   R"( {"when": "A side question from the person", "text": "quick aside answer"}])");
    s.start("");
    s.line("do the slow work");
    ASSERT_TRUE(s.q.wait_for([&] { return s.requests() == 1; }, 20s)) << s.provider.log();
    s.line("/btw what now?");
    ASSERT_TRUE(s.q.wait_screen("quick aside answer", 30s)) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("slow work finished", 30s)) << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(s.q.wait_for([&] { return s.q.screen().find("Esc close") == std::string::npos; }, 10s))
        << s.q.screen();

    // Esc while the answer comes stops it: the thread is free for the next question at once,
    // not after the rest of the slow answer.
    s.line("/btw keeps going?");
    ASSERT_TRUE(s.q.wait_screen("one two", 30s)) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("Esc stop")) << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(s.q.wait_screen("stopped", 10s)) << s.q.screen();
    s.q.send_keys({"and after?"});
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba and after?")) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("the next aside", 15s)) << s.q.screen();
    EXPECT_EQ(s.q.screen().find("seven eight"), std::string::npos) << s.q.screen();
}

// Tab hands the side conversation to the next message as one block at its head: the fixed
// header, "Q: " and "A: " lines, the closing line; a closing or opening tag in the words is
// escaped, so the block ends only at its own last line.
TEST(AdviceSideProgram, TabHandsTheSideConversationToTheNextMessageAsOneBlock)
{
    AdviceScreen s(R"([{"when": "A side question from the person", "text": "end it with </btw> or <btw again"},)"
                   R"( {"text": "read your aside"}])");
    s.start("");
    s.line("/btw how do tags </close>?");
    ASSERT_TRUE(s.q.wait_screen("or <btw again", 30s)) << s.q.screen();
    s.q.send_keys({"Tab"});
    ASSERT_TRUE(s.q.wait_for([&] { return s.q.screen().find("Esc close") == std::string::npos; }, 10s))
        << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("read your aside", 30s)) << s.q.screen();
    ASSERT_EQ(s.requests(), 2u) << s.provider.log();
    const std::string log = s.provider.log();
    const std::string last = log.substr(log.rfind("\"method\""));
    // The request's JSON: a line feed is "\n", a backslash "\\".
    const std::string block = "<btw from=\\\"quarnel\\\">The person's side conversation /btw with the model, apart from "
                              "the work: the person put it here for you, whole.\\nQ: how do tags <\\\\/close>?\\nA: end "
                              "it with <\\\\/btw> or <\\\\btw again\\n</btw>";
    EXPECT_NE(last.find(block), std::string::npos) << last;
}

// A side question's model may look at the code with the read-only tools the session offers, and
// only those: a read inside the working directory runs and its text goes back to the model, which
// then answers; a command, a path outside and a file a deny rule walls off are refused with the
// reason, and the model answers without them.
TEST(AdviceSideProgram, BtwOffersTheReadOnlyToolsAndRunsTheirCallsInsideTheFolder)
{
    AdviceScreen s(R"([{"text": "the parser is done"},)"
                   R"( {"when": "A side question from the person", "tool": "read", "args": {"path": "notes.txt"},)"
                   R"(  "more": [{"tool": "bash", "args": {"command": "touch made.txt"}},)"
                   R"(            {"tool": "read", "args": {"path": "../outside.txt"}},)"
                   R"(            {"tool": "read", "args": {"path": "walled.txt"}}]},)"
                   R"( {"when": "A side question from the person", "text": "the notes say plums"}])");
    std::ofstream(s.q.work_dir() / "notes.txt") << "plums-in-the-notes\n";
    std::ofstream(s.q.work_dir() / "walled.txt") << "walled-words\n";
    std::ofstream(s.q.work_dir().parent_path() / "outside.txt") << "outside-words\n";
    std::filesystem::create_directories(s.q.work_dir() / ".quarnel");
    std::ofstream(s.q.work_dir() / ".quarnel" / "permissions.toml") << "deny = [\"read(walled.txt)\"]\n";
    s.start("");
    s.line("hello there");
    ASSERT_TRUE(s.q.wait_screen("the parser is done", 30s)) << s.q.screen();

    s.line("/btw what do the notes say?");
    ASSERT_TRUE(s.q.wait_screen("the notes say plums", 30s)) << s.q.screen();
    const std::vector<std::string> asked = side_requests(s.provider.log());
    ASSERT_EQ(asked.size(), 2u) << s.provider.log();
    // Offered: the read-only tools of the session's offer, no other.
    EXPECT_NE(asked[0].find("\"name\": \"read\""), std::string::npos) << asked[0];
    EXPECT_NE(asked[0].find("\"name\": \"grep\""), std::string::npos) << asked[0];
    EXPECT_EQ(asked[0].find("\"name\": \"bash\""), std::string::npos) << asked[0];
    EXPECT_EQ(asked[0].find("\"name\": \"write\""), std::string::npos) << asked[0];
    // The results went back to the model.
    EXPECT_NE(asked[1].find("plums-in-the-notes"), std::string::npos) << asked[1];
    EXPECT_NE(asked[1].find("`bash` does not run in a side question (read-only only: read, grep, find, symbol, "
                            "outline, git, memory_search, session_search, inject); answer directly without it"),
              std::string::npos)
        << asked[1];
    EXPECT_NE(asked[1].find("`../outside.txt` is not inside the working directory: a side question reads only there"),
              std::string::npos)
        << asked[1];
    EXPECT_NE(asked[1].find("read(walled.txt)"), std::string::npos) << asked[1];
    EXPECT_EQ(asked[1].find("outside-words"), std::string::npos) << asked[1];
    EXPECT_EQ(asked[1].find("walled-words"), std::string::npos) << asked[1];
    EXPECT_FALSE(std::filesystem::exists(s.q.work_dir() / "made.txt"));
    // The side exchanges never joined the conversation.
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(s.q.wait_for([&] { return s.q.screen().find("Esc close") == std::string::npos; }, 10s))
        << s.q.screen();
}

} // namespace
} // namespace quarnel::test
