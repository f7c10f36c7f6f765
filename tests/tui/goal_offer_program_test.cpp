// The ultra cycle, the whole program in tmux against the scripted provider, reached as a person
// reaches it: a session whose journal kept a cycle is continued. The proposed-goal card comes up
// by itself, Esc does not leave it, and "Set goal" starts the working phase on the goal, whose
// turn reaches the model; an interview carries on turn by turn (the missing-line retry, the
// closing notice, a proposed goal on its card or at work at once, the card's clarification going
// back to the model, the model's question answered or dismissed); and `/boost` puts its brief
// into the input and drafts refinements.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <optional>
#include <vector>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

TmuxStart offer_run(const TmuxQuarnel& first, const TmuxTestProvider& provider, std::vector<std::string> args)
{
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.cwd = first.work_dir();
    start.args = std::move(args);
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (first.dir() / "data").string()},
                 {"QUARNEL_CONFIG_DIR", first.config_dir().string()}};
    return start;
}

// A message typed while a kept cycle is in its interview waits in the queue (the cycle's own
// prompts go by themselves, the person's words do not); Enter on the empty line sends it.
void offer_send_to_cycle(TmuxQuarnel& q, const std::string& text)
{
    type_and_enter(q, text);
    ASSERT_TRUE(q.wait_screen("\xe2\x8b\xaf queued \xc2\xb7 " + text)) << q.screen();
    q.send_keys({"Enter"});
}

// The one journal under the data directory.
std::filesystem::path offer_journal(const TmuxQuarnel& q)
{
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(q.dir() / "data", error), end; !error && it != end;
         it.increment(error))
        if (it->path().extension() == ".jsonl" && it->path().parent_path().parent_path().filename() == "sessions")
            return it->path();
    return {};
}

// Appends a cycle record (the `ultra` value's JSON) under the journal's last record.
void offer_append_cycle(const std::filesystem::path& journal, const std::string& ultra)
{
    std::string last;
    {
        std::ifstream in(journal);
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                last = line;
    }
    const size_t at = last.find("\"id\":");
    ASSERT_NE(at, std::string::npos) << last;
    const unsigned long id = std::stoul(last.substr(at + 5));
    std::ofstream out(journal, std::ios::app);
    out << R"({"id":)" << id + 1 << R"(,"parent":)" << id << R"(,"time":1,"kind":"ultra","ultra":)" << ultra << "}\n";
}

void offer_append_proposal(const std::filesystem::path& journal, const std::string& goal)
{
    offer_append_cycle(journal, R"({"phase":"approving","proposal":{"text":")" + goal + "\"}}");
}

// The journal's cycle records, one a line, and its last one.
std::string offer_cycles(const std::filesystem::path& journal)
{
    std::ifstream in(journal);
    std::string cycles;
    for (std::string line; std::getline(in, line);)
        if (line.find("\"kind\":\"ultra\"") != std::string::npos)
            cycles += line + "\n";
    return cycles;
}

std::string offer_last_cycle(const std::filesystem::path& journal)
{
    std::string cycles = offer_cycles(journal);
    if (cycles.empty())
        return cycles;
    cycles.pop_back();
    return cycles.substr(cycles.rfind('\n') + 1);
}

// The end of the provider's log, for a failure's message.
std::string log_tail(const TmuxTestProvider& provider)
{
    const std::string log = provider.log();
    return log.size() > 3000 ? log.substr(log.size() - 3000) : log;
}

// A session with one turn behind it whose journal then kept the cycle given; its journal.
std::filesystem::path offer_session_with_cycle(TmuxQuarnel& first, const TmuxTestProvider& provider,
                                               const std::string& settings, const std::string& ultra)
{
    std::filesystem::create_directories(first.config_dir());
    std::ofstream(first.config_dir() / "settings.toml") << settings;
    first.start(offer_run(first, provider, {"--model", "test-model@openai"}));
    EXPECT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    type_and_enter(first, "look at the tests");
    EXPECT_TRUE(first.wait_screen("first answer", 30s)) << first.screen();
    quit_with_ctrl_d(first);
    const std::filesystem::path journal = offer_journal(first);
    EXPECT_FALSE(journal.empty());
    if (!journal.empty())
        offer_append_cycle(journal, ultra);
    return journal;
}

// The provider's log holds the text (JSON-escaped as the log writes it) within the time.
bool provider_saw(const TmuxTestProvider& provider, const std::string& text)
{
    return TmuxQuarnel::wait_for([&] { return provider.log().find(text) != std::string::npos; }, 30s);
}

size_t occurrences(const std::string& haystack, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size()))
        ++n;
    return n;
}

TEST(GoalOfferProgram, AContinuedSessionOffersItsProposedGoalAndSetGoalMakesItTheGoal)
{
    TmuxTestProvider provider(R"([{"text": "first answer"}, {"text": "working toward it"},
                                  {"text": "still working"}, {"text": "more work"}])");
    TmuxQuarnel first;
    std::filesystem::create_directories(first.config_dir());
    // One goal turn, then the goal pauses at its limit: the test ends on its own terms.
    std::ofstream(first.config_dir() / "settings.toml") << "goal_turns = 1\n";
    first.start(offer_run(first, provider, {"--model", "test-model@openai"}));
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    type_and_enter(first, "look at the tests");
    ASSERT_TRUE(first.wait_screen("first answer", 30s)) << first.screen();
    quit_with_ctrl_d(first);
    const std::filesystem::path journal = offer_journal(first);
    ASSERT_FALSE(journal.empty());
    ASSERT_NO_FATAL_FAILURE(offer_append_proposal(journal, "every parser test passes"));

    TmuxQuarnel second;
    second.start(offer_run(first, provider, {"--model", "test-model@openai", "--continue"}));
    ASSERT_TRUE(second.wait_screen("Proposed goal", 15s)) << "the card comes up by itself: " << second.screen();
    std::string screen = second.screen();
    EXPECT_NE(screen.find("every parser test passes"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Set goal"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Refine goal"), std::string::npos) << screen;

    // Only a choice or /stop leaves it.
    second.send_keys({"Escape"});
    ASSERT_TRUE(second.wait_screen("use /stop to stop the ultra cycle")) << second.screen();
    EXPECT_NE(second.screen().find("Set goal"), std::string::npos) << second.screen();

    // "Set goal" (the first row, where the card opens again): the standing goal, whose turn
    // reaches the model.
    ASSERT_TRUE(second.wait_screen("\xe2\x80\xba 1. Set goal")) << second.screen();
    second.send_keys({"Enter"});
    ASSERT_TRUE(second.wait_screen("\xe2\x97\x8e goal \xc2\xb7 ", 15s)) << second.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return provider.log().find("every parser test passes") != std::string::npos; }, 30s))
        << provider.log();
    ASSERT_TRUE(second.wait_screen("working toward it", 30s)) << second.screen();
    // The answer's words show before its turn has ended; the pause at the limit comes after.
    ASSERT_TRUE(second.wait_screen("goal paused", 30s)) << second.screen();
    quit_with_ctrl_d(second);

    // The goal's turn was the working phase's: it carried the approved goal to execute.
    EXPECT_NE(provider.log().find("Ultra mode: execute the approved goal directly"), std::string::npos)
        << provider.log();
    // The goal paused at its limit, which ends the cycle: the journal's last cycle record is the
    // empty one, and the proposal is not offered again.
    const std::string last_cycle = offer_last_cycle(journal);
    EXPECT_NE(last_cycle.find("\"ultra\":{}"), std::string::npos) << last_cycle;
}

// The card takes only commands: "/" opens the command palette with "/" typed; Esc there steps a
// typed command back to the "/", and a second Esc closes the palette, leaving the card.
TEST(GoalOfferProgram, TheCardsSlashOpensThePaletteThatEscStepsBackToTheSlash)
{
    TmuxTestProvider provider(R"([{"text": "first answer"}])");
    TmuxQuarnel first;
    const std::filesystem::path journal = offer_session_with_cycle(
        first, provider, "", R"({"phase":"approving","proposal":{"text":"every parser test passes"}})");
    ASSERT_FALSE(journal.empty());
    TmuxQuarnel second;
    second.start(offer_run(first, provider, {"--model", "test-model@openai", "--continue"}));
    ASSERT_TRUE(second.wait_screen("Proposed goal", 15s)) << second.screen();
    second.send_keys({"-l", "/"});
    ASSERT_TRUE(second.wait_screen("commands and keys")) << "the palette opened: " << second.screen();
    // The palette's filter as its row under the title shows it.
    const auto filter = [&]() -> std::optional<std::string> {
        const std::vector<std::string> lines = second.screen_lines();
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i].find("commands and keys") == std::string::npos)
                continue;
            const std::string mark = "\xe2\x94\x82 \xe2\x80\xba ";
            const std::string& row = lines[i + 1];
            if (!row.starts_with(mark))
                return std::nullopt;
            std::string shown = row.substr(mark.size(), row.find("\xe2\x94\x82", mark.size()) - mark.size());
            shown.erase(shown.find_last_not_of(' ') + 1);
            return shown;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return filter() == "/"; })) << second.screen();
    second.send_keys({"-l", "stop"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return filter() == "/stop"; })) << second.screen();
    second.send_keys({"Escape"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return filter() == "/"; })) << "back to the slash: " << second.screen();
    second.send_keys({"Escape"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return second.screen().find("commands and keys") == std::string::npos; }))
        << "the second Esc closed it: " << second.screen();
    EXPECT_TRUE(second.wait_screen("Set goal")) << "the card stays: " << second.screen();
    quit_with_ctrl_d(second);
}

// An interview the session kept goes on with the person's next message: an answer without its
// `ULTRA:` line gets one retry from the harness, a second one closes the cycle with its notice,
// and the journal keeps no cycle afterwards.
TEST(UltraCycleProgram, AnInterviewWithoutItsLineIsRetriedOnceThenClosed)
{
    TmuxTestProvider provider(R"([{"text": "first answer"}, {"text": "a thought without the line"},
                                  {"text": "another thought, still no line"}, {"text": "spare answer"}])");
    TmuxQuarnel first;
    const std::filesystem::path journal = offer_session_with_cycle(first, provider, "", R"({"phase":"asking"})");
    ASSERT_FALSE(journal.empty());

    TmuxQuarnel second;
    second.start(offer_run(first, provider, {"--model", "test-model@openai", "--continue"}));
    ASSERT_TRUE(second.wait_screen("\xe2\x80\xba", 15s)) << second.screen();
    offer_send_to_cycle(second, "what do you need to know");
    ASSERT_TRUE(second.wait_screen("a thought without the line", 30s)) << second.screen();
    // The retry goes by itself, as the harness's note, not as the person's words.
    ASSERT_TRUE(provider_saw(provider, "your last answer ended without an `ULTRA:` line")) << log_tail(provider);
    ASSERT_TRUE(second.wait_screen("ultra: the interview closed without a goal", 30s)) << second.screen();
    EXPECT_EQ(occurrences(provider.log(), "your last answer ended without an `ULTRA:` line"), 1u) << log_tail(provider);
    quit_with_ctrl_d(second);
    const std::string last_cycle = offer_last_cycle(journal);
    EXPECT_NE(last_cycle.find("\"ultra\":{}"), std::string::npos) << last_cycle;
}

// The model's question during an interview turn: an answer picked in its window brings the
// harness's answered note as the next turn, with no retry for the missing line; Esc answers in
// the chat, so the cycle ends quietly and waits for the person's message.
TEST(UltraCycleProgram, AQuestionAnsweredInTheInterviewCarriesItOnAndEscEndsItQuietly)
{
    struct Case {
        std::string name;
        std::string key;
        bool goes_on;
    };
    const std::vector<Case> cases = {{"picked", "Enter", true}, {"dismissed", "Escape", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TmuxTestProvider provider(R"([{"text": "first answer"},
            {"tool": "question", "args": {"questions": [{"header": "Scope", "question": "Which part first?",
                "options": [{"label": "the parser"}, {"label": "the printer"}]}]}},
            {"text": "a thought without the line"}, {"text": "spare answer"}])");
        TmuxQuarnel first;
        const std::filesystem::path journal = offer_session_with_cycle(first, provider, "", R"({"phase":"asking"})");
        ASSERT_FALSE(journal.empty());
        TmuxQuarnel second;
        second.start(offer_run(first, provider, {"--model", "test-model@openai", "--continue"}));
        ASSERT_TRUE(second.wait_screen("\xe2\x80\xba", 15s)) << second.screen();
        offer_send_to_cycle(second, "what do you need to know");
        ASSERT_TRUE(second.wait_screen("Which part first?", 30s)) << second.screen();
        second.send_keys({c.key});
        ASSERT_TRUE(second.wait_screen("a thought without the line", 30s)) << second.screen();
        const std::string retry = "your last answer ended without an `ULTRA:` line";
        if (c.goes_on) {
            // The answered note follows the question's turn; a retry comes only after the next one.
            ASSERT_TRUE(provider_saw(provider, "Ultra mode: the person answered your question")) << log_tail(provider);
            const std::string log = provider.log();
            EXPECT_LT(log.find("Ultra mode: the person answered your question"), log.find(retry)) << log_tail(provider);
        } else {
            ASSERT_TRUE(TmuxQuarnel::wait_for(
                [&] { return offer_last_cycle(journal).find("\"ultra\":{}") != std::string::npos; }, 30s))
                << offer_cycles(journal);
            EXPECT_EQ(occurrences(provider.log(), "Ultra mode: the person answered your question"), 0u);
            EXPECT_EQ(occurrences(provider.log(), retry), 0u) << log_tail(provider);
        }
        quit_with_ctrl_d(second);
    }
}

// An interview turn that fails ends the cycle, and the journal keeps none.
TEST(UltraCycleProgram, AFailedInterviewTurnEndsTheCycle)
{
    TmuxTestProvider provider(R"([{"text": "first answer"}, {"status": 400, "body": "{\"error\": {\"message\": \"bad request here\"}}"},
                                  {"text": "after the failure"}])");
    TmuxQuarnel first;
    const std::filesystem::path journal = offer_session_with_cycle(first, provider, "", R"({"phase":"asking"})");
    ASSERT_FALSE(journal.empty());

    TmuxQuarnel second;
    second.start(offer_run(first, provider, {"--model", "test-model@openai", "--continue"}));
    ASSERT_TRUE(second.wait_screen("\xe2\x80\xba", 15s)) << second.screen();
    offer_send_to_cycle(second, "the parser please");
    ASSERT_TRUE(second.wait_screen("bad request here", 30s)) << second.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return offer_last_cycle(journal).find("\"ultra\":{}") != std::string::npos; }, 15s))
        << offer_cycles(journal);
    EXPECT_EQ(provider.log().find("ended without an `ULTRA:` line"), std::string::npos) << log_tail(provider);
    quit_with_ctrl_d(second);
}

// Under `autonomy = "observe"` the goal the interview proposes waits on its card, and the journal
// keeps it there; a clarification sends the proposal back to the model with the person's words,
// the revised goal comes up on the card, and "Set goal" works on it.
TEST(UltraCycleProgram, AProposedGoalWaitsOnItsCardAndAClarificationRevisesIt)
{
    TmuxTestProvider provider(R"([{"text": "first answer"},
                                  {"text": "Settled.\nULTRA: goal\nGOAL: every parser test passes"},
                                  {"text": "Revised.\nULTRA: goal\nGOAL: the lexer tests pass"},
                                  {"text": "working on the lexer"}, {"text": "more work"}])");
    TmuxQuarnel first;
    const std::filesystem::path journal =
        offer_session_with_cycle(first, provider, "autonomy = \"observe\"\ngoal_turns = 1\n", R"({"phase":"asking"})");
    ASSERT_FALSE(journal.empty());

    TmuxQuarnel second;
    second.start(offer_run(first, provider, {"--model", "test-model@openai", "--continue"}));
    ASSERT_TRUE(second.wait_screen("\xe2\x80\xba", 15s)) << second.screen();
    offer_send_to_cycle(second, "the parser please");
    ASSERT_TRUE(second.wait_screen("Proposed goal", 30s)) << second.screen();
    EXPECT_NE(second.screen().find("every parser test passes"), std::string::npos) << second.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return offer_last_cycle(journal).find("every parser test passes") != std::string::npos; }, 15s))
        << "the journal keeps the proposal: " << offer_last_cycle(journal);
    EXPECT_NE(offer_last_cycle(journal).find("\"approving\""), std::string::npos) << offer_last_cycle(journal);

    second.send_keys({"Down"});
    second.send_keys({"-l", "only the lexer"});
    ASSERT_TRUE(second.wait_screen("only the lexer")) << second.screen();
    second.send_keys({"Enter"});
    ASSERT_TRUE(provider_saw(provider, "Revise the proposed goal using the person's message below")) << log_tail(provider);
    EXPECT_NE(provider.log().find("<proposed_goal>every parser test passes</proposed_goal>"), std::string::npos)
        << log_tail(provider);
    EXPECT_NE(provider.log().find("only the lexer"), std::string::npos) << log_tail(provider);
    ASSERT_TRUE(second.wait_screen("the lexer tests pass", 30s)) << second.screen();
    ASSERT_TRUE(second.wait_screen("\xe2\x80\xba 1. Set goal")) << second.screen();
    second.send_keys({"Enter"});
    ASSERT_TRUE(second.wait_screen("\xe2\x97\x8e goal \xc2\xb7 ", 15s)) << second.screen();
    ASSERT_TRUE(provider_saw(provider, "Ultra mode: execute the approved goal directly")) << log_tail(provider);
    ASSERT_TRUE(second.wait_screen("working on the lexer", 30s)) << second.screen();
    quit_with_ctrl_d(second);
}

// Under the default autonomy a proposed goal becomes the standing goal at once: the goal's turn
// carries the approved-goal note, and the journal's cycle is in its working phase meanwhile.
TEST(UltraCycleProgram, AProposedGoalGoesToWorkAtOnceUnlessObserved)
{
    TmuxTestProvider provider(R"([{"text": "first answer"},
                                  {"text": "ULTRA: goal\nGOAL: every parser test passes"},
                                  {"text": "working toward it"}, {"text": "more work"}])");
    TmuxQuarnel first;
    const std::filesystem::path journal =
        offer_session_with_cycle(first, provider, "goal_turns = 1\n", R"({"phase":"asking"})");
    ASSERT_FALSE(journal.empty());

    TmuxQuarnel second;
    second.start(offer_run(first, provider, {"--model", "test-model@openai", "--continue"}));
    ASSERT_TRUE(second.wait_screen("\xe2\x80\xba", 15s)) << second.screen();
    offer_send_to_cycle(second, "the parser please");
    ASSERT_TRUE(second.wait_screen("\xe2\x97\x8e goal \xc2\xb7 ", 30s)) << second.screen();
    EXPECT_EQ(second.screen().find("Proposed goal"), std::string::npos) << second.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return offer_cycles(journal).find("\"phase\":\"working\"") != std::string::npos; }, 15s))
        << offer_cycles(journal);
    ASSERT_TRUE(provider_saw(provider, "Ultra mode: execute the approved goal directly")) << log_tail(provider);
    ASSERT_TRUE(second.wait_screen("working toward it", 30s)) << second.screen();
    // One goal turn, then the goal pauses at its limit and the cycle ends.
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return offer_last_cycle(journal).find("\"ultra\":{}") != std::string::npos; }, 30s))
        << offer_last_cycle(journal);
    quit_with_ctrl_d(second);
}

// `/boost TEXT`: the drafting turn's brief lands in the input for the person's Enter; after the
// work turn the next refinement is drafted by itself, and "BOOST: done" ends the cycle.
TEST(UltraCycleProgram, BoostPutsItsBriefInTheInputAndDraftsTheNextRefinement)
{
    TmuxTestProvider provider(R"([{"text": "```text\nMake the parser reject empty files.\n```"},
                                  {"text": "the parser rejects empty files now"},
                                  {"text": "**BOOST: done.**"}, {"text": "spare answer"}])");
    TmuxQuarnel q;
    q.start(offer_run(q, provider, {"--model", "test-model@openai"}));
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "/boost parser edge cases");
    ASSERT_TRUE(q.wait_screen("boost: the brief is in the input", 30s)) << q.screen();
    // The model was asked for the brief in the /boost harness frame, its quality bar whole.
    ASSERT_TRUE(provider_saw(provider, "placeholders, stubs, lorem ipsum, TODOs, a single happy path")) << log_tail(provider);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba Make the parser reject empty files.")) << "the fence is gone: " << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("the parser rejects empty files now", 30s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("boost: drafting refinement 1 of 3", 30s)) << q.screen();
    ASSERT_TRUE(provider_saw(provider, "This is refinement 1 of 3.")) << log_tail(provider);
    ASSERT_TRUE(q.wait_screen("boost: nothing left to strengthen", 30s)) << q.screen();
    EXPECT_EQ(provider.log().find("This is refinement 2 of 3."), std::string::npos) << log_tail(provider);
    quit_with_ctrl_d(q);
}

// A goal proposed while the role review is on screen: the review gives way to the goal's card and
// comes back, with the draft that finished behind the card, once the card is answered.
TEST(UltraCycleProgram, AProposedGoalSetsTheRoleReviewAsideUntilItsCardIsAnswered)
{
    TmuxTestProvider provider(R"([{"text": "first answer"},
                                  {"delay": 2, "text": "Settled.\nULTRA: goal\nGOAL: every parser test passes"},
                                  {"when": "Draft standing duties", "text": "Scribe\nWrite down every decision."},
                                  {"text": "working on the parser"}, {"text": "more work"}])");
    TmuxQuarnel first;
    const std::filesystem::path journal =
        offer_session_with_cycle(first, provider, "autonomy = \"observe\"\ngoal_turns = 1\n", R"({"phase":"asking"})");
    ASSERT_FALSE(journal.empty());

    TmuxQuarnel second;
    second.start(offer_run(first, provider, {"--model", "test-model@openai", "--continue"}));
    ASSERT_TRUE(second.wait_screen("\xe2\x80\xba", 15s)) << second.screen();
    offer_send_to_cycle(second, "the parser please");
    type_and_enter(second, "/role someone who keeps notes");
    ASSERT_TRUE(second.wait_screen("review role")) << second.screen();
    ASSERT_TRUE(second.wait_screen("Proposed goal", 30s)) << second.screen();
    EXPECT_EQ(second.screen().find("review role"), std::string::npos) << second.screen();
    // The draft is made once the turn is done; its answer does not cover the card.
    ASSERT_TRUE(provider_saw(provider, "someone who keeps notes")) << log_tail(provider);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return second.screen().find("Role draft \xc2\xb7 ") != std::string::npos; }, 30s))
        << second.screen();
    EXPECT_NE(second.screen().find("Proposed goal"), std::string::npos) << second.screen();
    EXPECT_EQ(second.screen().find("Write down every decision."), std::string::npos) << second.screen();

    ASSERT_TRUE(second.wait_screen("\xe2\x80\xba 1. Set goal")) << second.screen();
    second.send_keys({"Enter"});
    ASSERT_TRUE(second.wait_screen("review role", 15s)) << second.screen();
    ASSERT_TRUE(second.wait_screen("Write down every decision.")) << second.screen();
    EXPECT_EQ(second.screen().find("Proposed goal"), std::string::npos) << second.screen();
    second.send_keys({"a"});
    ASSERT_TRUE(second.wait_screen("role: Scribe \xe2\x80\x94 from the next turn")) << second.screen();
    quit_with_ctrl_d(second);
}

} // namespace
} // namespace quarnel::test
