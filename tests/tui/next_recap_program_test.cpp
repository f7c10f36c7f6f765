// The whole program in a real terminal (tmux): `/recap` shows the recap block written from the
// conversation, and `/next` shows the proposed step in its window, from which Enter runs it; the
// window speaks the UI's language.
#include <gtest/gtest.h>

#include "agent/planning/recap.h"
#include "json/path.h"
#include "json/reader.h"
#include "json/text.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

void next_recap_start(TmuxQuarnel& q, const TmuxTestProvider& provider, bool yolo = false)
{
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    if (yolo)
        start.env.push_back({"QUARNEL_PERMISSION", "yolo"});
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

void next_recap_type(TmuxQuarnel& q, const std::string& text)
{
    q.send_keys({"-l", text});
    q.send_keys({"Enter"});
}

// The system text of each logged chat request, decoded: the first message's content.
std::vector<std::string> logged_system_texts(const std::string& log)
{
    std::vector<std::string> texts;
    for (const std::string& line : output_lines(log)) {
        const std::optional<std::string_view> body = json::json_raw_at_path(line, {"body"});
        const std::optional<std::string_view> messages = body ? json::json_raw_at_path(*body, {"messages"}) : std::nullopt;
        if (!messages)
            continue;
        json::JsonReader reader(*messages);
        if (!json::json_begin_array(reader) || !json::json_array_has_next(reader).value_or(false))
            continue;
        const auto first = json::json_read_raw_value(reader);
        if (!first || !json::json_object_get_string(*first, "role").has_value()
            || *json::json_object_get_string(*first, "role") != "system")
            continue;
        texts.push_back(json::json_object_get_string(*first, "content").value_or(""));
    }
    return texts;
}

// A pair that has paused itself is still the pair's: `/next` says so and asks no model.
TEST(NextRecapProgram, NextWaitsWhileAPairIsSet)
{
    TmuxTestProvider provider(R"([{"text": "hello there, done"}])");
    TmuxQuarnel q;
    next_recap_start(q, provider, true);
    next_recap_type(q, "say hi");
    ASSERT_TRUE(q.wait_screen("hello there, done", 20s)) << q.screen();
    next_recap_type(q, "/pair other-model@openai fix it");
    ASSERT_TRUE(q.wait_screen("pair auto-paused", 30s)) << q.screen();
    const size_t requests = output_lines(provider.log()).size();
    next_recap_type(q, "/next");
    ASSERT_TRUE(q.wait_screen("/next is unavailable while /pair is active.")) << q.screen();
    EXPECT_EQ(q.screen().find("Deciding the next concrete step"), std::string::npos) << q.screen();
    EXPECT_EQ(output_lines(provider.log()).size(), requests) << provider.log();
}

TEST(NextRecapProgram, RecapShowsTheBlockWrittenFromThePersonsWords)
{
    TmuxTestProvider provider(R"([{"text": "Fixed the parser."},
                                  {"text": "HEADLINE: \u00abParser fix.\u00bb\n\nDone X\n\n- tests pass"}])");
    TmuxQuarnel q;
    next_recap_start(q, provider);
    next_recap_type(q, "/recap");
    ASSERT_TRUE(q.wait_screen("recap: start a conversation first", 10s)) << q.screen();
    next_recap_type(q, "please fix the parser");
    ASSERT_TRUE(q.wait_screen("Fixed the parser.", 20s)) << q.screen();
    // The command waits for the turn to end: its summary line.
    ASSERT_TRUE(q.wait_screen("\xe2\x94\x97 test-model", 20s)) << q.screen();
    next_recap_type(q, "/recap errors");
    ASSERT_TRUE(q.wait_screen("\xE2\x95\xAD\xE2\x94\x80 recap", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x94\x82 Done X")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x95\xB0\xE2\x94\x80")) << q.screen();
    // The headline loses its guillemets and its full stop.
    EXPECT_TRUE(q.wait_screen("Parser fix")) << q.screen();
    EXPECT_EQ(q.screen().find("\xC2\xABParser"), std::string::npos) << q.screen();
    EXPECT_EQ(q.screen().find("Parser fix."), std::string::npos) << q.screen();
    const std::string log = provider.log();
    // The recap's system text, byte for byte.
    const std::vector<std::string> systems = logged_system_texts(log);
    ASSERT_EQ(systems.size(), 2u) << log;
    EXPECT_EQ(systems[1], agent::RECAP_SYSTEM_PROMPT);
    EXPECT_EQ(systems[1].size(), 1698u);
    EXPECT_NE(log.find("You write a brief, human-friendly recap"), std::string::npos) << log;
    EXPECT_NE(log.find("<user-messages>\\n1. please fix the parser\\n</user-messages>"), std::string::npos) << log;
    EXPECT_NE(log.find("<focus>\\nerrors\\n</focus>"), std::string::npos) << log;
    // The UI's picture of the session: where the work stands, how the last request went and the
    // recent conversation.
    EXPECT_NE(log.find("Aim:\\nfirst request: please fix the parser\\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Last task:\\nstate: finished\\ncalls: 0, failed: 0\\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Recent conversation:\\nperson: please fix the parser\\nagent: Fixed the parser.\\n"),
              std::string::npos)
        << log;
}

TEST(NextRecapProgram, RecapWhileATurnRunsIsAskedAtOnceAndShownBeforeTheTurnEnds)
{
    // The second turn's answer is held back far longer than any wait below: the recap can only
    // show in time when it did not wait for the worker.
    TmuxTestProvider provider(R"([{"text": "Fixed the parser."},
                                  {"text": "Second pass finished.", "delay": 50},
                                  {"text": "HEADLINE: Parser work\n\nStill on the second pass\n\n- first pass done"}])");
    TmuxQuarnel q;
    next_recap_start(q, provider);
    next_recap_type(q, "please fix the parser");
    ASSERT_TRUE(q.wait_screen("Fixed the parser.", 20s)) << q.screen();
    next_recap_type(q, "now run the second pass");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return provider.log().find("now run the second pass") != std::string::npos; },
                                      20s))
        << provider.log();
    next_recap_type(q, "/recap");
    ASSERT_TRUE(q.wait_screen("\xE2\x95\xAD\xE2\x94\x80 recap", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x94\x82 Still on the second pass")) << q.screen();
    // The turn still runs: its answer is not there yet.
    EXPECT_EQ(q.screen().find("Second pass finished."), std::string::npos) << q.screen();
    const std::string log = provider.log();
    // The log holds one line per request in the order they came: the recap after the turn's.
    const size_t turn = log.find("now run the second pass");
    const size_t recap = log.find("You write a brief, human-friendly recap");
    ASSERT_NE(recap, std::string::npos) << log;
    EXPECT_LT(turn, recap) << log;
    // Written from the UI's picture of the session: the person's requests and the conversation.
    EXPECT_NE(log.find("<user-messages>\\n1. please fix the parser\\n2. now run the second pass\\n</user-messages>"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Aim:\\nfirst request: please fix the parser\\n"), std::string::npos) << log;
    // The running turn is stopped as usual, and the session goes on.
    q.send_keys({"Escape"});
    // The turn has stopped when neither the status row nor the progress row says it still waits:
    // typing before that could join the Escape into an Alt key.
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const std::string screen = q.screen();
            return screen.find(" \xC2\xB7 working \xC2\xB7 ") == std::string::npos &&
                   screen.find("waiting on the provider") == std::string::npos;
        },
        20s))
        << q.screen();
    next_recap_type(q, "/quit");
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }, 20s)) << q.screen();
}

TEST(NextRecapProgram, QuitWhileTheRecapThreadStillAsksEndsAtOnce)
{
    // Both the turn and the recap are held back: the program must not wait for either.
    TmuxTestProvider provider(R"([{"text": "Fixed the parser."},
                                  {"text": "Second pass finished.", "delay": 50},
                                  {"text": "HEADLINE: never shown\n\nnever shown", "delay": 50}])");
    TmuxQuarnel q;
    next_recap_start(q, provider);
    next_recap_type(q, "please fix the parser");
    ASSERT_TRUE(q.wait_screen("Fixed the parser.", 20s)) << q.screen();
    next_recap_type(q, "now run the second pass");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return provider.log().find("now run the second pass") != std::string::npos; },
                                      20s))
        << provider.log();
    next_recap_type(q, "/recap");
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return provider.log().find("You write a brief, human-friendly recap") != std::string::npos; }, 20s))
        << provider.log();
    q.send_keys({"Escape"});
    // The turn has stopped when neither the status row nor the progress row says it still waits:
    // typing before that could join the Escape into an Alt key.
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const std::string screen = q.screen();
            return screen.find(" \xC2\xB7 working \xC2\xB7 ") == std::string::npos &&
                   screen.find("waiting on the provider") == std::string::npos;
        },
        20s))
        << q.screen();
    next_recap_type(q, "/quit");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }, 20s)) << q.screen();
    EXPECT_EQ(*q.exit_status(), 0) << q.output();
    EXPECT_EQ(q.stty_after(), q.stty_before());
    EXPECT_EQ(q.screen().find("never shown"), std::string::npos) << q.screen();
}

TEST(NextRecapProgram, NextShowsTheStepAndEnterRunsIt)
{
    TmuxTestProvider provider(R"([{"tool": "write", "args": {"path": "notes.txt", "content": "parser fixed\n"}},
                                  {"text": "Fixed the parser."},
                                  {"text": "VERDICT: act\nMODE: turn\nPROMPT: run the parser tests\nWHY:\n- the parser changed"},
                                  {"text": "All parser tests pass."}])");
    TmuxQuarnel q;
    next_recap_start(q, provider, true);
    next_recap_type(q, "/next");
    ASSERT_TRUE(q.wait_screen("Nothing in this session yet", 10s)) << q.screen();
    next_recap_type(q, "please fix the parser");
    ASSERT_TRUE(q.wait_screen("Fixed the parser.", 20s)) << q.screen();
    // The command waits for the turn to end: its summary line.
    ASSERT_TRUE(q.wait_screen("\xe2\x94\x97 test-model", 20s)) << q.screen();
    next_recap_type(q, "/next");
    ASSERT_TRUE(q.wait_screen("act \xC2\xB7 recommended: single turn", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("run the parser tests")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x80\xA2 the parser changed")) << q.screen();
    EXPECT_TRUE(q.wait_screen("Enter run \xC2\xB7 g /goal")) << q.screen();
    const std::string asked = provider.log();
    // Asked as a continuation of the conversation itself.
    EXPECT_NE(asked.find("<next-request>\\nSide request from the person (/next)"), std::string::npos) << asked;
    EXPECT_NE(asked.find("<session-state>"), std::string::npos) << asked;
    EXPECT_NE(asked.find("edited_files:\\n- notes.txt\\n"), std::string::npos) << asked;
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("All parser tests pass.", 20s)) << q.screen();
}

// With the Russian UI the card shows its own words and key line in Russian.
TEST(NextRecapProgram, TheNextStepCardSpeaksTheUiLanguage)
{
    TmuxTestProvider provider(R"([{"text": "Fixed the parser."},
                                  {"text": "VERDICT: act\nMODE: turn\nPROMPT: run the parser tests\nWHY:\n- the parser changed"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", "ru"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    next_recap_type(q, "please fix the parser");
    ASSERT_TRUE(q.wait_screen("Fixed the parser.", 20s)) << q.screen();
    // The command waits for the turn to end: its summary line.
    ASSERT_TRUE(q.wait_screen("\xe2\x94\x97 test-model", 20s)) << q.screen();
    next_recap_type(q, "/next");
    ASSERT_TRUE(q.wait_screen("run the parser tests", 20s)) << q.screen();
    // "действовать · рекомендуется: один ход", "Почему сейчас:" and the key line.
    EXPECT_TRUE(q.wait_screen("\xd0\xb4\xd0\xb5\xd0\xb9\xd1\x81\xd1\x82\xd0\xb2\xd0\xbe\xd0\xb2\xd0\xb0\xd1\x82\xd1\x8c "
                              "\xc2\xb7 \xd1\x80\xd0\xb5\xd0\xba\xd0\xbe\xd0\xbc\xd0\xb5\xd0\xbd\xd0\xb4\xd1\x83\xd0\xb5\xd1\x82"
                              "\xd1\x81\xd1\x8f"))
        << q.screen();
    EXPECT_TRUE(q.wait_screen("\xd0\x9f\xd0\xbe\xd1\x87\xd0\xb5\xd0\xbc\xd1\x83 \xd1\x81\xd0\xb5\xd0\xb9\xd1\x87\xd0\xb0"
                              "\xd1\x81:"))
        << q.screen();
    EXPECT_TRUE(q.wait_screen("Enter \xe2\x80\x94 \xd0\xb7\xd0\xb0\xd0\xbf\xd1\x83\xd1\x81\xd1\x82\xd0\xb8\xd1\x82\xd1\x8c "
                              "\xc2\xb7 g \xe2\x80\x94 /goal"))
        << q.screen();
    EXPECT_EQ(q.screen().find("Enter run"), std::string::npos) << q.screen();
}

} // namespace
} // namespace quarnel::test
