// The whole program in tmux against the scripted provider: `/pair` with a partner model. The two
// partners take turns (each request on its partner's model, the other partner's hand-off note in
// it) until the round cap pauses the pair; after a quit, `--continue` brings the paused pair back
// with both partners' conversations, and `/pair resume` plays it to the double consensus.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

TmuxStart pair_run(const TmuxQuarnel& first, const TmuxTestProvider& provider, std::vector<std::string> args)
{
    TmuxStart start;
    start.cols = 160;
    start.rows = 50;
    start.cwd = first.work_dir();
    start.args = std::move(args);
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (first.dir() / "data").string()},
                 {"QUARNEL_CONFIG_DIR", first.config_dir().string()}};
    return start;
}

// The session of `q` started on partner A's model (and `extra` options); true once the prompt is
// drawn.
bool pair_session_start(TmuxQuarnel& q, const TmuxTestProvider& provider, std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {"--model", "model-a@openai"};
    args.insert(args.end(), extra.begin(), extra.end());
    q.start(pair_run(q, provider, std::move(args)));
    return q.wait_screen("\xe2\x80\xba");
}

// The provider's log split into its requests, oldest first (the log keeps JSON with non-ASCII
// characters escaped).
std::vector<std::string> pair_requests(const std::string& log)
{
    std::vector<std::string> requests;
    const std::string mark = "{\"method\": \"POST\"";
    for (size_t at = log.find(mark); at != std::string::npos;) {
        const size_t next = log.find(mark, at + mark.size());
        requests.push_back(log.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return requests;
}

bool pair_on_model(const std::string& request, const std::string& model)
{
    return request.find("\"model\": \"" + model + "\"") != std::string::npos ||
           request.find("\"model\":\"" + model + "\"") != std::string::npos;
}

TEST(PairProgram, PartnersTakeTurnsAndAContinuedSessionResumesThePair)
{
    TmuxTestProvider provider(R"([{"text": "A reads the parser first.\nPAIR: continue"},
                                  {"text": "B fixed the lexer.\nPAIR: continue"},
                                  {"text": "A verified everything.\nPAIR: done"},
                                  {"text": "B agrees.\nPAIR: done"}])");
    TmuxQuarnel first;
    first.start(pair_run(first, provider, {"--model", "model-a@openai"}));
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    type_and_enter(first, "/pair --rounds 2 --no-discuss model-b@openai fix the parser");
    ASSERT_TRUE(first.wait_screen("pair reached 2-turn cap", 30s)) << first.screen();
    EXPECT_NE(first.screen().find("pair started: [A \xC2\xB7 model-a] \xE2\x86\x94 [B \xC2\xB7 model-b]"),
              std::string::npos)
        << first.screen();

    std::vector<std::string> requests = pair_requests(provider.log());
    ASSERT_EQ(requests.size(), 2u) << provider.log();
    EXPECT_TRUE(pair_on_model(requests[0], "model-a")) << requests[0];
    EXPECT_NE(requests[0].find("You are Partner A (model-a@openai)"), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("fix the parser"), std::string::npos) << requests[0];
    EXPECT_TRUE(pair_on_model(requests[1], "model-b")) << requests[1];
    EXPECT_NE(requests[1].find("You are Partner B (model-b@openai)"), std::string::npos) << requests[1];
    // B reads A's hand-off note.
    EXPECT_NE(requests[1].find("[Partner A \\u00b7 model-a@openai]\\nA reads the parser first."), std::string::npos)
        << requests[1];
    quit_with_ctrl_d_cleanly(first);

    TmuxQuarnel second;
    second.start(pair_run(first, provider, {"--model", "model-a@openai", "--continue"}));
    ASSERT_TRUE(second.wait_screen("\xe2\x80\xba")) << second.screen();
    type_and_enter(second, "/pair status");
    ASSERT_TRUE(second.wait_screen("pair paused: [A \xC2\xB7 model-a] \xE2\x86\x94 [B \xC2\xB7 model-b] \xC2\xB7 round "
                                   "2/2 \xC2\xB7 next A",
                                   15s))
        << "the continued session has its pair back: " << second.screen();
    type_and_enter(second, "/pair resume");
    ASSERT_TRUE(second.wait_screen("pair completed by double consensus in 4 turns", 30s)) << second.screen();

    requests = pair_requests(provider.log());
    ASSERT_EQ(requests.size(), 4u) << provider.log();
    EXPECT_TRUE(pair_on_model(requests[2], "model-a")) << requests[2];
    // A's conversation came back from the journal: it reads B's note from before the quit.
    EXPECT_NE(requests[2].find("[Partner B \\u00b7 model-b@openai]\\nB fixed the lexer."), std::string::npos)
        << requests[2];
    // ... and its own conversation before it: the task and its own first turn.
    EXPECT_NE(requests[2].find("\"role\": \"assistant\", \"content\": \"A reads the parser first.\\nPAIR: continue\""),
              std::string::npos)
        << "A's own turn came back: " << requests[2];
    EXPECT_NE(requests[2].find("{\"role\": \"user\", \"content\": \"fix the parser\"}"), std::string::npos)
        << requests[2];
    EXPECT_NE(requests[2].find("Round 3/14."), std::string::npos) << "the cap grew on resume: " << requests[2];
    EXPECT_TRUE(pair_on_model(requests[3], "model-b")) << requests[3];
    EXPECT_NE(requests[3].find("Partner A signaled `PAIR: done`."), std::string::npos) << requests[3];
    EXPECT_NE(requests[3].find("\"role\": \"assistant\", \"content\": \"B fixed the lexer.\\nPAIR: continue\""),
              std::string::npos)
        << "B's own turn came back: " << requests[3];
    EXPECT_EQ(second.screen().find("not available yet"), std::string::npos) << second.screen();
    quit_with_ctrl_d_cleanly(second);
}

// A partner's turn that wrote no words hands over no words: the answer of an earlier turn is not
// passed off as this partner's hand-off note.
TEST(PairProgram, APartnerTurnWithoutWordsHandsOverNoEarlierAnswer)
{
    TmuxTestProvider provider(R"([{"text": "Earlier words about the lexer."},
                                  {"text": "   "},
                                  {"text": "B looked.\nPAIR: continue"}])");
    TmuxQuarnel q;
    ASSERT_TRUE(pair_session_start(q, provider)) << q.screen();
    type_and_enter(q, "look at main");
    ASSERT_TRUE(q.wait_screen("Earlier words about the lexer.", 30s)) << q.screen();
    type_and_enter(q, "/pair --rounds 2 --no-discuss model-b@openai fix the parser");
    ASSERT_TRUE(q.wait_screen("pair reached 2-turn cap", 30s)) << q.screen();

    const std::vector<std::string> requests = pair_requests(provider.log());
    ASSERT_EQ(requests.size(), 3u) << provider.log();
    EXPECT_TRUE(pair_on_model(requests[2], "model-b")) << requests[2];
    EXPECT_NE(requests[2].find("[Partner A \\u00b7 model-a@openai]"), std::string::npos) << requests[2];
    EXPECT_EQ(requests[2].find("[Partner A \\u00b7 model-a@openai]\\nEarlier words"), std::string::npos)
        << "A's hand-off carried the earlier turn's answer: " << requests[2];
    quit_with_ctrl_d_cleanly(q);
}

// A partner's mid-turn question reaches the other partner's model, and its answer is the tool's
// result in the asking partner's turn.
TEST(PairProgram, AMidTurnQuestionIsAnsweredByThePartnersModel)
{
    TmuxTestProvider provider(R"([{"tool": "ask_partner",
                                   "args": {"question": "Which parser file?", "context": "src/"}},
                                  {"text": "Use parse.c please."},
                                  {"text": "A asked B.\nPAIR: continue"},
                                  {"text": "B looked.\nPAIR: continue"}])");
    TmuxQuarnel q;
    ASSERT_TRUE(pair_session_start(q, provider, {"--yolo"})) << q.screen();
    type_and_enter(q, "/pair --rounds 2 --no-discuss model-b@openai fix the parser");
    ASSERT_TRUE(q.wait_screen("pair reached 2-turn cap", 30s)) << q.screen();
    EXPECT_EQ(q.screen().find("ask_partner failed"), std::string::npos) << q.screen();

    const std::vector<std::string> requests = pair_requests(provider.log());
    ASSERT_EQ(requests.size(), 4u) << provider.log();
    EXPECT_TRUE(pair_on_model(requests[1], "model-b")) << requests[1];
    EXPECT_NE(requests[1].find("Question from Partner A:\\nWhich parser file?"), std::string::npos) << requests[1];
    EXPECT_TRUE(pair_on_model(requests[2], "model-a")) << requests[2];
    EXPECT_NE(requests[2].find("\"content\": \"Use parse.c please.\""), std::string::npos)
        << "the partner's answer is the call's result: "
        << requests[2].substr(requests[2].rfind("\"role\"")).substr(0, 400);
    quit_with_ctrl_d_cleanly(q);
}

// The questions a partner asked mid-turn, with their answers, go into its hand-off note and its
// statistics.
TEST(PairProgram, AMidTurnQuestionGoesIntoTheHandOff)
{
    TmuxTestProvider provider(R"([{"tool": "ask_partner", "args": {"question": "Which parser file?"}},
                                  {"text": "Use parse.c please."},
                                  {"text": "A asked B.\nPAIR: continue"},
                                  {"text": "B looked.\nPAIR: continue"}])");
    TmuxQuarnel q;
    ASSERT_TRUE(pair_session_start(q, provider, {"--yolo"})) << q.screen();
    type_and_enter(q, "/pair --rounds 2 --no-discuss model-b@openai fix the parser");
    ASSERT_TRUE(q.wait_screen("pair reached 2-turn cap", 30s)) << q.screen();
    type_and_enter(q, "/pair stop");
    ASSERT_TRUE(q.wait_screen("back to single-model mode", 15s)) << q.screen();
    EXPECT_NE(q.screen().find("pair summary \xC2\xB7 2 turns \xC2\xB7 1 asks"), std::string::npos) << q.screen();

    const std::vector<std::string> requests = pair_requests(provider.log());
    ASSERT_EQ(requests.size(), 4u) << provider.log().size();
    EXPECT_TRUE(pair_on_model(requests[3], "model-b")) << requests[3].substr(0, 300);
    EXPECT_NE(requests[3].find("A asked B.\\nPAIR: continue\\n\\n[Mid-turn ask_partner Q&A:\\n- Q: Which parser "
                               "file?\\n  A: Use parse.c please.]"),
              std::string::npos)
        << requests[3].substr(requests[3].find("[Partner A")).substr(0, 400);
    quit_with_ctrl_d_cleanly(q);
}

// A pair paused while a partner's turn runs keeps that turn: on resume the other partner plays
// and reads what the turn did.
TEST(PairProgram, APairPausedDuringATurnKeepsTheTurn)
{
    TmuxTestProvider provider(R"([{"text": "A did the work.\nPAIR: continue", "hold": "go"},
                                  {"text": "B read it.\nPAIR: continue"}])");
    TmuxQuarnel q;
    ASSERT_TRUE(pair_session_start(q, provider, {"--yolo"})) << q.screen();
    type_and_enter(q, "/pair --rounds 2 --no-discuss model-b@openai fix the parser");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return provider.log().find("\"method\"") != std::string::npos; }))
        << q.screen();
    type_and_enter(q, "/pair pause");
    ASSERT_TRUE(q.wait_screen("pair paused", 15s)) << q.screen();
    provider.release("go");
    ASSERT_TRUE(q.wait_screen("A did the work.", 30s)) << q.screen();
    type_and_enter(q, "/pair status");
    ASSERT_TRUE(q.wait_screen("round 1/2 \xC2\xB7 next B", 15s)) << q.screen();
    type_and_enter(q, "/pair resume");
    ASSERT_TRUE(q.wait_screen("pair reached 2-turn cap", 30s)) << q.screen();

    const std::vector<std::string> requests = pair_requests(provider.log());
    ASSERT_EQ(requests.size(), 2u) << provider.log().size();
    EXPECT_TRUE(pair_on_model(requests[1], "model-b")) << requests[1].substr(0, 300);
    EXPECT_NE(requests[1].find("[Partner A \\u00b7 model-a@openai]\\nA did the work."), std::string::npos)
        << requests[1].substr(requests[1].rfind("\"role\": \"user\"")).substr(0, 400);
    quit_with_ctrl_d_cleanly(q);
}

// Esc on a partner's turn pauses the pair; a Russian session says so in its own words.
TEST(PairProgram, EscOnAPartnersTurnPausesThePairInTheUiLanguage)
{
    TmuxTestProvider provider(R"([{"text": "A did the work.\nPAIR: continue", "hold": "go"}])");
    TmuxQuarnel q;
    TmuxStart start = pair_run(q, provider, {"--model", "model-a@openai", "--yolo"});
    start.env.push_back({"QUARNEL_LANG", "ru"});
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "/pair --rounds 2 --no-discuss model-b@openai fix the parser");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return provider.log().find("\"method\"") != std::string::npos; }))
        << q.screen();
    q.send_keys({"Escape"});
    EXPECT_TRUE(q.wait_screen("pair \xD0\xBD\xD0\xB0 \xD0\xBF\xD0\xB0\xD1\x83\xD0\xB7\xD0\xB5 \xC2\xB7 `/pair resume` "
                              "\xD1\x87\xD1\x82\xD0\xBE\xD0\xB1\xD1\x8B \xD0\xBF\xD1\x80\xD0\xBE\xD0\xB4\xD0\xBE\xD0\xBB\xD0\xB6\xD0\xB8\xD1\x82\xD1\x8C",
                              15s))
        << q.screen();
    provider.release("go");
    quit_with_ctrl_d_cleanly(q);
}

// The colour of the transcript line that is `text` alone: the escape sequences that open the
// screen line and stand right before it, read from tmux's capture with its escapes (the line
// ends its colour right after the text). "(none)" when no such line is on the screen.
std::string style_before(TmuxQuarnel& q, const std::string& text)
{
    const std::string coloured = q.tmux({"capture-pane", "-p", "-e"});
    for (size_t at = coloured.find(text + "\x1b[39m"); at != std::string::npos;
         at = coloured.find(text + "\x1b[39m", at + 1)) {
        size_t begin = at;
        while (begin > 0 && coloured[begin - 1] == 'm') {
            const size_t esc = coloured.rfind('\x1b', begin - 1);
            if (esc == std::string::npos || coloured.find('m', esc) != begin - 1)
                break;
            begin = esc;
        }
        if (begin == 0 || coloured[begin - 1] == '\n')
            return coloured.substr(begin, at - begin);
    }
    return "(none)";
}

// Each partner's turn lines are drawn in that partner's own colour, and the line that hands the
// floor over is in the colour of the partner who goes next.
TEST(PairProgram, EachPartnersLinesAreInItsOwnColour)
{
    TmuxTestProvider provider(R"([{"text": "A looked.\nPAIR: continue"},
                                  {"text": "B looked.\nPAIR: continue"}])");
    TmuxQuarnel q;
    TmuxStart start = pair_run(q, provider, {"--model", "model-a@openai"});
    start.env.push_back({"COLORTERM", "truecolor"});
    start.env.push_back({"TERM", "xterm-256color"});
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "/pair --rounds 2 --no-discuss model-b@openai fix the parser");
    ASSERT_TRUE(q.wait_screen("pair reached 2-turn cap", 30s)) << q.screen();
    const std::string a = style_before(q, "[A \xC2\xB7 model-a] \xC2\xB7 1/2");
    const std::string b = style_before(q, "[B \xC2\xB7 model-b] \xC2\xB7 2/2");
    const std::string handover = style_before(q, "\xE2\x86\x92 B \xC2\xB7 model-b");
    ASSERT_NE(a, "(none)") << q.screen();
    ASSERT_NE(b, "(none)") << q.screen();
    EXPECT_FALSE(a.empty());
    EXPECT_NE(a, b) << "A's and B's turn lines look the same";
    EXPECT_EQ(handover, b) << "the hand-over to B is in B's colour";
    quit_with_ctrl_d_cleanly(q);
}

// A Russian session hears the pair's half consensus, its round cap and its summary in Russian.
TEST(PairProgram, TheOutcomeLinesAndTheSummaryAreInTheUiLanguage)
{
    TmuxTestProvider provider(R"([{"text": "A checked.\nPAIR: done"},
                                  {"text": "B looked.\nPAIR: continue"}])");
    TmuxQuarnel q;
    TmuxStart start = pair_run(q, provider, {"--model", "model-a@openai"});
    start.env.push_back({"QUARNEL_LANG", "ru"});
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "/pair --rounds 2 --no-discuss model-b@openai fix the parser");
    ASSERT_TRUE(q.wait_screen("pair достиг лимита в 2 ходов · `/pair resume` чтобы продлить или `/pair stop`", 30s))
        << q.screen();
    EXPECT_NE(q.screen().find("✓ готово 1/2 → B"), std::string::npos) << q.screen();
    type_and_enter(q, "/pair stop");
    EXPECT_TRUE(q.wait_screen("итог pair · 2 ходов · 0 вопр. ·", 15s)) << q.screen();
    quit_with_ctrl_d_cleanly(q);
}

// The first turn of a discussing pair plans only: its edits are refused, the next turn's go through.
TEST(PairProgram, TheDiscussionTurnRefusesEdits)
{
    TmuxTestProvider provider(R"([{"tool": "write", "args": {"path": "early.txt", "content": "too soon\n"}},
                                  {"text": "My plan: fix the lexer.\nPAIR: continue"},
                                  {"tool": "write", "args": {"path": "later.txt", "content": "now\n"}},
                                  {"text": "B wrote it.\nPAIR: continue"}])");
    TmuxQuarnel q;
    ASSERT_TRUE(pair_session_start(q, provider, {"--yolo"})) << q.screen();
    type_and_enter(q, "/pair --rounds 2 model-b@openai fix the parser");
    ASSERT_TRUE(q.wait_screen("pair reached 2-turn cap", 30s)) << q.screen();
    EXPECT_FALSE(std::filesystem::exists(q.work_dir() / "early.txt")) << "the discussion turn wrote a file";
    EXPECT_TRUE(std::filesystem::exists(q.work_dir() / "later.txt")) << q.screen();

    const std::vector<std::string> requests = pair_requests(provider.log());
    ASSERT_EQ(requests.size(), 4u) << provider.log().size();
    EXPECT_NE(requests[1].find("Pair Turn 1 is a read-only plan discussion"), std::string::npos)
        << requests[1].substr(requests[1].rfind("\"role\"")).substr(0, 300);
    quit_with_ctrl_d_cleanly(q);
}

// A done claim from a turn that edited files does not count: the other partner sees the edits
// first, and the pair ends only after two claims in a row without edits.
TEST(PairProgram, ADoneClaimAfterEditsWaitsForThePartner)
{
    TmuxTestProvider provider(R"([{"tool": "write", "args": {"path": "notes.txt", "content": "hello\n"}},
                                  {"text": "A wrote the notes.\nPAIR: done"},
                                  {"text": "B checked the notes.\nPAIR: done"},
                                  {"text": "A agrees.\nPAIR: done"}])");
    TmuxQuarnel q;
    ASSERT_TRUE(pair_session_start(q, provider, {"--yolo"})) << q.screen();
    type_and_enter(q, "/pair --rounds 4 --no-discuss model-b@openai write the notes");
    ASSERT_TRUE(q.wait_screen("pair completed by double consensus in", 30s)) << q.screen();
    const std::string screen = q.screen();
    EXPECT_NE(screen.find("pair completed by double consensus in 3 turns"), std::string::npos) << screen;
    EXPECT_NE(screen.find("[A \xC2\xB7 model-a] 2 turns \xC2\xB7 1 edits"), std::string::npos) << screen;

    const std::vector<std::string> requests = pair_requests(provider.log());
    ASSERT_EQ(requests.size(), 4u) << provider.log().size();
    // B hears which file A's turn edited, and how.
    EXPECT_NE(requests[2].find("[Partner actions: edited notes.txt]"), std::string::npos)
        << requests[2].substr(requests[2].find("[Partner A")).substr(0, 400);
    EXPECT_NE(requests[2].find("[Partner diff (in-process):\\n--- notes.txt (+1/-0)\\n+hello\\n]"), std::string::npos)
        << requests[2].substr(requests[2].find("[Partner A")).substr(0, 600);
    quit_with_ctrl_d_cleanly(q);
}

// Each partner is charged the tokens of its own turn's requests.
TEST(PairProgram, EachPartnerIsChargedItsOwnTurnsTokens)
{
    // The provider reports 12 input and 5 output tokens for every request: A's turn makes two.
    TmuxTestProvider provider(R"([{"tool": "read", "args": {"path": "missing.txt"}},
                                  {"text": "A looked.\nPAIR: continue"},
                                  {"text": "B looked.\nPAIR: continue"}])");
    TmuxQuarnel q;
    ASSERT_TRUE(pair_session_start(q, provider, {"--yolo"})) << q.screen();
    type_and_enter(q, "/pair --rounds 2 --no-discuss model-b@openai look around");
    ASSERT_TRUE(q.wait_screen("pair reached 2-turn cap", 30s)) << q.screen();
    type_and_enter(q, "/pair stop");
    ASSERT_TRUE(q.wait_screen("back to single-model mode", 15s)) << q.screen();
    const std::string screen = q.screen();
    EXPECT_NE(screen.find("pair summary \xC2\xB7 2 turns \xC2\xB7 0 asks \xC2\xB7 51 tok"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find("[A \xC2\xB7 model-a] 1 turns \xC2\xB7 0 edits \xC2\xB7 checks 0\xE2\x9C\x93/0\xE2\x9C\x97 "
                          "\xC2\xB7 0 asks \xC2\xB7 34 tok"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("[B \xC2\xB7 model-b] 1 turns \xC2\xB7 0 edits \xC2\xB7 checks 0\xE2\x9C\x93/0\xE2\x9C\x97 "
                          "\xC2\xB7 0 asks \xC2\xB7 17 tok"),
              std::string::npos)
        << screen;
    quit_with_ctrl_d_cleanly(q);
}

// A new pair's partners start from its own task, not from the conversations of the pair before.
TEST(PairProgram, ANewPairDoesNotGoOnWithTheLastPairsConversations)
{
    TmuxTestProvider provider(R"([{"text": "Old A turn.\nPAIR: continue"},
                                  {"text": "Old B turn.\nPAIR: continue"},
                                  {"text": "New A turn.\nPAIR: continue"},
                                  {"text": "New B turn.\nPAIR: continue"}])");
    TmuxQuarnel q;
    ASSERT_TRUE(pair_session_start(q, provider)) << q.screen();
    type_and_enter(q, "/pair --rounds 2 --no-discuss model-b@openai the old task");
    ASSERT_TRUE(q.wait_screen("pair reached 2-turn cap", 30s)) << q.screen();
    type_and_enter(q, "/pair stop");
    ASSERT_TRUE(q.wait_screen("back to single-model mode", 15s)) << q.screen();
    // The session runs on model-b now: the new pair's partner B is another model.
    type_and_enter(q, "/pair --rounds 2 --no-discuss model-c@openai the new task");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return pair_requests(provider.log()).size() == 4; })) << q.screen();
    ASSERT_TRUE(q.wait_screen("New B turn.", 30s)) << q.screen();

    const std::vector<std::string> requests = pair_requests(provider.log());
    for (size_t at : {2u, 3u}) {
        EXPECT_NE(requests[at].find("the new task"), std::string::npos) << at;
        EXPECT_EQ(requests[at].find("the old task"), std::string::npos)
            << "request " << at << " went on with the old pair: "
            << requests[at].substr(requests[at].find("\"messages\"")).substr(0, 300);
        EXPECT_EQ(requests[at].find("Old A turn."), std::string::npos) << at;
    }
    quit_with_ctrl_d_cleanly(q);
}

// The pair's turns run in the partners' own conversations; once the pair is stopped the person's
// next message goes on in the session's own conversation, not in the last partner's.
TEST(PairProgram, AfterAStoppedPairTheSessionsOwnConversationGoesOn)
{
    TmuxTestProvider provider(R"([{"text": "The main answer."},
                                  {"text": "A reads the parser first.\nPAIR: continue"},
                                  {"text": "B fixed the lexer.\nPAIR: continue"},
                                  {"text": "Back in the main thread."}])");
    TmuxQuarnel q;
    ASSERT_TRUE(pair_session_start(q, provider)) << q.screen();
    type_and_enter(q, "remember the word marmalade");
    ASSERT_TRUE(q.wait_screen("The main answer.", 30s)) << q.screen();
    type_and_enter(q, "/pair --rounds 2 --no-discuss model-b@openai fix the parser");
    ASSERT_TRUE(q.wait_screen("pair reached 2-turn cap", 30s)) << q.screen();
    type_and_enter(q, "/pair stop");
    ASSERT_TRUE(q.wait_screen("back to single-model mode", 15s)) << q.screen();
    type_and_enter(q, "which word did I ask you to remember?");
    ASSERT_TRUE(q.wait_screen("Back in the main thread.", 30s)) << q.screen();

    const std::vector<std::string> requests = pair_requests(provider.log());
    ASSERT_EQ(requests.size(), 4u) << provider.log();
    EXPECT_NE(requests[3].find("remember the word marmalade"), std::string::npos)
        << "the session's own conversation came back: " << requests[3];
    EXPECT_NE(requests[3].find("The main answer."), std::string::npos) << requests[3];
    EXPECT_EQ(requests[3].find("B fixed the lexer."), std::string::npos)
        << "the last partner's conversation went on: " << requests[3];
    EXPECT_EQ(requests[3].find("You are Partner B"), std::string::npos) << requests[3];
    quit_with_ctrl_d_cleanly(q);
}

// `/stop` while a partner's turn runs ends the turn and the pair cycle with it: the pair says it is
// back to one model, and a later `/pair stop` finds no cycle.
TEST(PairProgram, StopEndsThePairCycleAtWork)
{
    TmuxTestProvider provider(R"([{"text": "A reads the parser first.\nPAIR: continue", "delay": 20}])");
    TmuxQuarnel q;
    ASSERT_TRUE(pair_session_start(q, provider)) << q.screen();
    type_and_enter(q, "/pair --rounds 4 --no-discuss model-b@openai fix the parser");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return !pair_requests(provider.log()).empty(); })) << q.screen();
    type_and_enter(q, "/stop");
    ASSERT_TRUE(q.wait_screen("pair stopped \xC2\xB7 back to single-model mode")) << q.screen();
    type_and_enter(q, "/pair stop");
    EXPECT_TRUE(q.wait_screen("pair: no active cycle to stop")) << q.screen();
}

// A message the person types while the pair waits at its cap goes to the partner it names: `@b,`
// gives partner B the next turn, on its own model, with the message in what it reads; the pair
// goes on from there.
TEST(PairProgram, AnAddressedMessageGoesToThatPartner)
{
    TmuxTestProvider provider(R"([{"text": "A reads the parser first.\nPAIR: continue"},
                                  {"text": "B fixed the lexer.\nPAIR: continue"},
                                  {"text": "B looked at the tests.\nPAIR: continue"}])");
    TmuxQuarnel q;
    ASSERT_TRUE(pair_session_start(q, provider)) << q.screen();
    type_and_enter(q, "/pair --rounds 2 --no-discuss model-b@openai fix the parser");
    ASSERT_TRUE(q.wait_screen("pair reached 2-turn cap", 30s)) << q.screen();
    type_and_enter(q, "@b, look at the tests");
    std::vector<std::string> requests;
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        requests = pair_requests(provider.log());
        return requests.size() >= 3;
    })) << q.screen();
    EXPECT_TRUE(pair_on_model(requests[2], "model-b")) << requests[2];
    EXPECT_NE(requests[2].find("You are Partner B (model-b@openai)"), std::string::npos) << requests[2];
    EXPECT_NE(requests[2].find("look at the tests"), std::string::npos) << requests[2];
    EXPECT_EQ(requests[2].find("@b, look at the tests"), std::string::npos) << "the address is not the message";
    EXPECT_TRUE(q.wait_screen("B looked at the tests.", 30s)) << q.screen();
}

} // namespace
} // namespace quarnel::test
