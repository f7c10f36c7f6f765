// The model's `question` tool, the whole program in tmux against the scripted provider: the call's
// window comes up in place of the input with its options, the person answers with a digit and
// Enter, the arrows, their own words or Esc, and the provider's next request carries the answer
// as the tool's result; a call's several questions are answered page by page and submitted from
// the review; a second call waits until the first is answered; the key line speaks the UI's
// language.
#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

#include <string>
#include <vector>

namespace quarnel::test {
namespace question_tool_program {
namespace {

using namespace std::chrono_literals;

// A digit typed in the window selects an option by its position, so here 1 is main, 2 is dev and 3
// is the free row that follows the options.
constexpr std::string_view BASE_QUESTION =
    R"({"header": "Base", "question": "Which base branch?", "options": [{"label": "main", "description": "the stable one"}, {"label": "dev"}]})";
constexpr std::string_view SHIP_QUESTION =
    R"({"header": "Ship", "question": "Ship it now?", "options": [{"label": "yes"}, {"label": "later"}]})";

// Splices question objects, already joined by commas, into one tool call of the provider's script.
// The result is a single JSON object without the script's outer brackets, which the tests add
// themselves.
std::string question_call(std::string_view questions)
{
    return R"({"tool": "question", "args": {"questions": [)" + std::string(questions) + "]}}";
}

// Brings the program to the point where the request is on its way; the tests then wait for the
// window themselves. A failed ASSERT here returns from this helper alone and the calling test goes
// on, so its own next wait fails too.
void question_start(TmuxQuarnel& q, const TmuxTestProvider& provider)
{
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    // The input's "›" has to be on the screen before keys are sent, or they could arrive before
    // the program reads them.
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    // With "-l" tmux types the text literally instead of looking it up as key names. Enter is sent
    // once the whole text is seen, so no half-typed request goes out.
    q.send_keys({"-l", "pick a base for me"});
    ASSERT_TRUE(q.wait_screen("pick a base for me")) << q.screen();
    q.send_keys({"Enter"});
}

// What the tool calls answered the model, in the order of the requests.
std::string tool_results(const std::string& log)
{
    // The log is read as one JSON object a line, and lines that don't start with a brace are
    // skipped. A result can be printed more than once, because a later request may carry the
    // earlier messages again; the tests therefore search the text and don't count.
    const ProgramOutput read = run_python("import json, sys\n"
                                          "for l in sys.stdin:\n"
                                          "    if not l.startswith('{'): continue\n"
                                          "    for m in json.loads(l)['body'].get('messages', []):\n"
                                          "        if m['role'] == 'tool': print(m['content'])\n",
                                          log);
    // Python's error output is joined on, so a script that breaks shows its traceback in the
    // failing check's message.
    return read.out + read.err;
}

TEST(QuestionToolProgram, TheWindowShowsTheOptionsAndTheAnswerReachesTheModel)
{
    struct Case {
        std::string name;
        // Each inner list is one send_keys call, which keeps "-l" to its own text and leaves Enter
        // a key name.
        std::vector<std::vector<std::string>> keys;
        // A part of the tool's result to look for, not the whole of it.
        std::string result;
    };
    // The digit alone sends nothing: "2" moves to dev and Enter answers. Down reaches the same row
    // from main, where the window starts. In the third case the run of three spaces in "the
    // release one" comes out as one space in the result.
    const std::vector<Case> cases = {
        {"a digit selects and Enter picks", {{"2"}, {"Enter"}},
         "The person answered:\n1. [Base] Which base branch? \xe2\x86\x92 dev\nGo on with these answers."},
        {"the arrows move and Enter picks", {{"Down"}, {"Enter"}}, "1. [Base] Which base branch? \xe2\x86\x92 dev\n"},
        {"their own words on the free row", {{"3"}, {"-l", "the   release one"}, {"Enter"}},
         "1. [Base] Which base branch? \xe2\x86\x92 in their own words: the release one\n"},
        {"Esc answers in the chat", {{"Escape"}},
         "The person closed the questions to answer in the conversation instead. Do not guess their answers: end "
         "your turn here and wait for their message."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The script has two answers: the question call, then the text that follows once the
        // tool's result is sent back. Seeing "Thanks, noted." therefore means the result is
        // already in the provider's log.
        TmuxTestProvider provider("[" + question_call(BASE_QUESTION) + R"(, {"text": "Thanks, noted."}])");
        TmuxQuarnel q;
        question_start(q, provider);
        ASSERT_TRUE(q.wait_screen("Which base branch?", 20s)) << q.screen();
        ASSERT_TRUE(q.wait_screen("the stable one")) << q.screen();
        EXPECT_NE(q.screen().find("Type something else"), std::string::npos) << q.screen();
        for (const std::vector<std::string>& key : c.keys)
            q.send_keys(key);
        ASSERT_TRUE(q.wait_screen("Thanks, noted.", 20s)) << q.screen();
        // This is read after the last text has appeared, so the window has had its time to close.
        // It also means the question's text must not stay elsewhere on the screen.
        EXPECT_EQ(q.screen().find("Which base branch?"), std::string::npos) << "the window closed\n" << q.screen();
        const std::string results = tool_results(provider.log());
        EXPECT_NE(results.find(c.result), std::string::npos) << results;
        quit_with_ctrl_d(q);
    }
}

// With the Russian UI the window's key line is Russian too: on an option and on the free row.
TEST(QuestionToolProgram, TheKeyLineSpeaksTheUiLanguage)
{
    TmuxTestProvider provider("[" + question_call(BASE_QUESTION) + R"(, {"text": "Thanks, noted."}])");
    TmuxQuarnel q;
    // The start is written out here because question_start sets no QUARNEL_LANG; the other
    // settings are the same.
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", "ru"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "pick a base for me"});
    ASSERT_TRUE(q.wait_screen("pick a base for me")) << q.screen();
    q.send_keys({"Enter"});
    // The question is the model's own text, so it stays in English under the Russian UI.
    ASSERT_TRUE(q.wait_screen("Which base branch?", 20s)) << q.screen();
    // "↑↓ или цифры — выбрать · Enter — ответить · Esc — ответить в чате"
    EXPECT_TRUE(q.wait_screen("\xe2\x86\x91\xe2\x86\x93 \xd0\xb8\xd0\xbb\xd0\xb8 \xd1\x86\xd0\xb8\xd1\x84\xd1\x80\xd1\x8b "
                              "\xe2\x80\x94 \xd0\xb2\xd1\x8b\xd0\xb1\xd1\x80\xd0\xb0\xd1\x82\xd1\x8c \xc2\xb7 Enter "
                              "\xe2\x80\x94 \xd0\xbe\xd1\x82\xd0\xb2\xd0\xb5\xd1\x82\xd0\xb8\xd1\x82\xd1\x8c \xc2\xb7 Esc "
                              "\xe2\x80\x94 \xd0\xbe\xd1\x82\xd0\xb2\xd0\xb5\xd1\x82\xd0\xb8\xd1\x82\xd1\x8c \xd0\xb2 "
                              "\xd1\x87\xd0\xb0\xd1\x82\xd0\xb5"))
        << q.screen();
    // Three is the free row, as the question has two options. The key line changes with the row,
    // and there Esc is named as the key that clears.
    q.send_keys({"3"});
    // "Enter — ответить · Esc — очистить · ←→ — по тексту · Tab — вопросы"
    EXPECT_TRUE(q.wait_screen("Enter \xe2\x80\x94 \xd0\xbe\xd1\x82\xd0\xb2\xd0\xb5\xd1\x82\xd0\xb8\xd1\x82\xd1\x8c \xc2\xb7 Esc "
                              "\xe2\x80\x94 \xd0\xbe\xd1\x87\xd0\xb8\xd1\x81\xd1\x82\xd0\xb8\xd1\x82\xd1\x8c"))
        << q.screen();
    // Nothing was typed on the free row, so one Esc is enough to close the questions and let the
    // turn go on.
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("Thanks, noted.", 20s)) << q.screen();
    quit_with_ctrl_d(q);
}

TEST(QuestionToolProgram, ACallsQuestionsAreAnsweredPageByPageAndSubmittedFromTheReview)
{
    TmuxTestProvider provider("[" + question_call(std::string(BASE_QUESTION) + ", " + std::string(SHIP_QUESTION)) +
                              R"(, {"text": "Both answers taken."}])");
    TmuxQuarnel q;
    question_start(q, provider);
    ASSERT_TRUE(q.wait_screen("Which base branch?", 20s)) << q.screen();
    // Enter with no key before it picks the row the window starts on, main, and turns to the next
    // page.
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Ship it now?")) << q.screen();
    q.send_keys({"2"});
    q.send_keys({"Enter"});
    // Answering the last question opens the review instead of sending; it takes an Enter of its
    // own.
    ASSERT_TRUE(q.wait_screen("Submit answers")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Both answers taken.", 20s)) << q.screen();
    const std::string results = tool_results(provider.log());
    // One search string spans both lines, so it proves that the answers share a single tool result
    // and stand in the order of the questions.
    EXPECT_NE(results.find("1. [Base] Which base branch? \xe2\x86\x92 main\n2. [Ship] Ship it now? \xe2\x86\x92 later\n"
                           "Go on with these answers."),
              std::string::npos)
        << results;
    quit_with_ctrl_d(q);
}

// A long header is cut to its cells with "…", and a quoted recap loses its marks on the card.
TEST(QuestionToolProgram, TheCardCutsALongHeaderAndDropsTheRecapMarks)
{
    constexpr std::string_view RECAP_QUESTION =
        R"({"header": "**Deployment target**", "question": "> [!RECAP] we tried two ways", "options": [{"label": "main"}, {"label": "dev"}]})";
    TmuxTestProvider provider("[" + question_call(std::string(RECAP_QUESTION) + ", " + std::string(SHIP_QUESTION)) +
                              R"(, {"text": "Thanks, noted."}])");
    TmuxQuarnel q;
    question_start(q, provider);
    ASSERT_TRUE(q.wait_screen("we tried two ways", 20s)) << q.screen();
    // One snapshot serves the three checks below, so they judge the same drawing.
    const std::string screen = q.screen();
    EXPECT_TRUE(screen.contains("\xE2\x96\x8C ? we tried two ways")) << screen;
    EXPECT_FALSE(screen.contains("[!RECAP]")) << screen;
    // "Deployment target" has 17 cells and is cut to 12: ten letters, a space and the "…". The
    // asterisks around the header are gone as well.
    EXPECT_TRUE(screen.contains("[\xE2\x97\x8B Deployment \xE2\x80\xA6]")) << screen;
    // The card is still open here: the program has to quit with its questions unanswered.
    quit_with_ctrl_d(q);
}

TEST(QuestionToolProgram, ASecondCallWaitsForTheFirstAnswer)
{
    const std::string calls = question_call(BASE_QUESTION);
    const std::string second = R"(, "more": [{"tool": "question", "args": {"questions": [)" +
                               std::string(SHIP_QUESTION) + "]}}]}";
    // Cutting the last brace of the first call reopens its object, so "more" becomes a member
    // beside "tool" and "args", and the closing brace of `second` ends it again. Both calls thus
    // belong to one answer of the model.
    TmuxTestProvider provider("[" + calls.substr(0, calls.size() - 1) + second + R"(, {"text": "Both calls done."}])");
    TmuxQuarnel q;
    question_start(q, provider);
    ASSERT_TRUE(q.wait_screen("Which base branch?", 20s)) << q.screen();
    EXPECT_EQ(q.screen().find("Ship it now?"), std::string::npos) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Ship it now?")) << q.screen();
    EXPECT_EQ(q.screen().find("Which base branch?"), std::string::npos) << q.screen();
    // Esc closes the second call's questions; the first call's answer is already given and must
    // survive it.
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("Both calls done.", 20s)) << q.screen();
    const std::string results = tool_results(provider.log());
    const size_t first = results.find("1. [Base] Which base branch? \xe2\x86\x92 main\n");
    const size_t closed = results.find("The person closed the questions to answer in the conversation instead.");
    EXPECT_NE(first, std::string::npos) << results;
    EXPECT_NE(closed, std::string::npos) << results;
    // The results follow the order of the calls. The two checks above are needed for this one,
    // since a missing `closed` would be npos, the largest size_t, and the comparison would pass.
    EXPECT_LT(first, closed) << results;
    quit_with_ctrl_d(q);
}

} // namespace
} // namespace question_tool_program
} // namespace quarnel::test
