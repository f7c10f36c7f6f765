/*
 * Checks the texts the question tool gives back, its path through a tool batch, and how batch
 * events become progress events for the front end. The text tests build their questions with
 * question_made and compare whole strings, so a change of wording shows up here. The batch test
 * sets an asker on the BatchEnv and reads the tool result that tool_batch_run returns. The install
 * test needs a batch runner on the agent before an asker is accepted. The progress test needs no
 * agent: it maps single events by value.
 */
#include "turn/question_tool.h"

#include "tests/turn/batch_fixture.h"
#include "turn/agent_tools.h"

#include <gtest/gtest.h>

namespace quarnel::turn {
namespace {

// The labels are taken by value so that each can be moved into its option. Every option gets an
// empty second field, and both flags stay false.
agent::QuestionSpec question_made(std::string header, std::string text, std::vector<std::string> labels)
{
    agent::QuestionSpec made{std::move(header), std::move(text), {}, false, false};
    for (std::string& label : labels)
        made.options.push_back({std::move(label), ""});
    return made;
}

TEST(QuestionTool, AnswerLines)
{
    const agent::QuestionSpec q = question_made("Db", "Which database?", {"A", "B", "C"});
    std::string out;
    // The mask has one bit per option, the lowest for the first: 0b101 picks A and C and skips B.
    // Blanks in the typed words shrink to one and the ends are trimmed. Index 0 is printed as 1.
    question_answer_line(out, 0, q, QuestionAnswer{0b101, "  use   the  old  one "});
    EXPECT_EQ(out, "1. [Db] Which database? → A; C; and in their own words: use the old one\n");
    out.clear();
    // With no bit set the line starts at the words themselves, without the joining "and".
    question_answer_line(out, 1, q, QuestionAnswer{0, "mine"});
    EXPECT_EQ(out, "2. [Db] Which database? → in their own words: mine\n");
    out.clear();
    // Words made only of blanks count as none, so the question stays unanswered.
    question_answer_line(out, 2, q, QuestionAnswer{0, "  "});
    EXPECT_EQ(out, "3. [Db] Which database? → not answered\n");
}

TEST(QuestionTool, ClosedAndAnsweredTexts)
{
    const std::vector<agent::QuestionSpec> qs = {question_made("A", "one?", {"x", "y"}), question_made("B", "two?", {"x", "y"}),
                                                 question_made("C", "three?", {"x", "y"})};
    // Only the question with an answer is listed, and it keeps its own number, 2. The mask 0b10
    // picks the second label, y.
    EXPECT_EQ(question_closed_text(qs, {std::nullopt, QuestionAnswer{0b10, ""}, std::nullopt}),
              "The person closed the questions to answer in the conversation instead. Do not guess their answers: end "
              "your turn here and wait for their message.\nBefore closing they had chosen:\n2. [B] two? → y");
    // One answer for three questions: those past the end of the list read as not answered. Because
    // some are open, the closing sentence tells the model to decide those itself.
    const QuestionResultText answered =
        question_answer_text(qs, {QuestionReply::Kind::Answered, {QuestionAnswer{1, ""}}, ""});
    EXPECT_EQ(answered.text, "The person answered:\n1. [A] one? → x\n2. [B] two? → not answered\n3. [C] three? → not "
                             "answered\nGo on with these answers; where there is none, decide yourself and say what you "
                             "chose.");
    EXPECT_FALSE(answered.is_error);
    // With nobody there the reply's last field is the reason, shown in brackets, and the result
    // counts as an error.
    const QuestionResultText nobody = question_answer_text(qs, {QuestionReply::Kind::Nobody, {}, "a one-shot run"});
    EXPECT_EQ(nobody.text, "There is nobody to answer here (a one-shot run). Decide yourself, say what you assumed, and go on.");
    EXPECT_TRUE(nobody.is_error);
}

TEST(QuestionTool, TheBatchAsksTheInstalledAsker)
{
    struct Asker final : QuestionAsker {
        size_t asked = 0;
        QuestionReply ask(const agent::QuestionRequest& request) override
        {
            ++asked;
            // One answer per question in the request, each with mask 1, the first option.
            return {QuestionReply::Kind::Answered, std::vector<std::optional<QuestionAnswer>>(request.questions.size(), QuestionAnswer{1, ""}), ""};
        }
    } asker;
    std::mutex lock;
    test::BatchFixture f;
    f.message({{"question",
                R"({"questions":[{"header":"H","question":"Go?","options":[{"label":"yes"},{"label":"no"}]}]})"}});
    BatchEnv env{.agent = f.agent, .tools = f.context, .counters = f.counters, .runner = f.runner,
                 .permit = &f.permit, .sink = f.sink};
    // Both are pointers to locals of this test, so they must live until tool_batch_run returns.
    env.question_asker = &asker;
    env.question_lock = &lock;
    std::vector<ai::ContentBlock> message = tool_batch_run(env);
    // Nothing was left open, so the closing sentence is the short one.
    EXPECT_EQ(std::get<ai::ToolResultBlock>(message.at(0)),
              (ai::ToolResultBlock{"call_1", "The person answered:\n1. [H] Go? → yes\nGo on with these answers.", false}));
    EXPECT_EQ(asker.asked, 1u);
    // The batch answers the question through the asker: the ordinary tool runner never sees the
    // call.
    EXPECT_TRUE(f.runner.ran.empty());
    EXPECT_TRUE(f.counters.question_asked);
}

TEST(QuestionTool, InstallingAnAskerTwiceOffersTheToolOnce)
{
    struct Silent final : QuestionAsker {
        QuestionReply ask(const agent::QuestionRequest&) override { return {}; }
    };
    agent::AgentState agent;
    EXPECT_FALSE(agent_set_question_asker(agent, std::make_shared<Silent>())); // no batch installed
    ToolBatchSetup setup;
    setup.tools = std::make_shared<tools::ToolContext>();
    // The same call that was refused above succeeds once a batch runner is installed.
    agent::agent_tool_runner_install(agent, tool_batch_runner_make(std::move(setup)));
    EXPECT_TRUE(agent_set_question_asker(agent, std::make_shared<Silent>()));
    EXPECT_TRUE(agent_set_question_asker(agent, std::make_shared<Silent>()));
    const auto& offered = agent::agent_turn_scratch(agent).assembly.tools.offered_tools;
    // Counting by name finds a second row that a repeated install might add.
    EXPECT_EQ(std::count_if(offered.begin(), offered.end(), [](const auto& row) { return row.name == "question"; }), 1);
}

} // namespace
} // namespace quarnel::turn

namespace quarnel::turn {
namespace {

TEST(BatchProgress, EventsAsTheFrontEndSeesThem)
{
    const BatchEvent decision{.kind = BatchEventKind::Decision, .id = "c1", .name = "bash", .summary = "bash rm -rf /",
                              .body = "rm is banned", .source = "hard", .elapsed_ms = 0, .allowed = false};
    EXPECT_EQ(batch_event_progress(decision),
              agent::ProgressEvent(agent::ProgressPermission{"c1", "bash", "bash rm -rf /", false, "hard", 0,
                                                             "rm is banned", std::nullopt}));
    // The 19 is the byte length of the body. For an error the summary fills the error field, and
    // the head stays empty with a line count of 0.
    const BatchEvent done{.kind = BatchEventKind::CallFinished, .id = "c2", .name = "read", .summary = "no such file",
                          .body = "a.txt: no such file", .is_error = true};
    // The front end gets the error text itself; a finished call's first lines and line count too.
    EXPECT_EQ(batch_event_progress(done),
              agent::ProgressEvent(agent::ProgressToolDone{"c2", "read", true, 19, std::nullopt, false, "no such file",
                                                           "a.txt: no such file", "", 0}));
    // Without an error there is no error text: the 8 bytes of body, the three lines of head and
    // the count of 4 go through.
    const BatchEvent ran{.kind = BatchEventKind::CallFinished, .id = "c3", .name = "bash", .head = "a\nb\nc\n",
                         .body = "a\nb\nc\nd\n", .line_count = 4};
    EXPECT_EQ(batch_event_progress(ran), agent::ProgressEvent(agent::ProgressToolDone{
                                             "c3", "bash", false, 8, std::nullopt, false, std::nullopt, "a\nb\nc\nd\n",
                                             "a\nb\nc\n", 4}));
    // Some events have nothing for the front end, so callers must expect an empty result.
    EXPECT_EQ(batch_event_progress({.kind = BatchEventKind::CheckerSummary}), std::nullopt);
}

} // namespace
} // namespace quarnel::turn
