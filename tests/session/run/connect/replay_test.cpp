#include "session/run/connect/replay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::session {
namespace {

const accounts::ProviderSpec& replay_row(std::string_view name)
{
    const accounts::ProviderSpec* row = accounts::provider_find(name);
    EXPECT_NE(row, nullptr) << name;
    return *row;
}

// Serves every request of `count` through the connection, collecting the chunks or the failure.
std::vector<std::string> replay_serve(agent::RecordedAnswers answers, size_t count)
{
    agent::ProviderConnection connection{std::move(answers)};
    std::vector<std::string> seen;
    for (size_t i = 0; i < count; ++i) {
        std::string got;
        const agent::ChunkSink sink = [&](std::string_view chunk) { got += "[" + std::string(chunk) + "]"; };
        auto sent = agent::connection_send_request(connection, "{}", sink);
        seen.push_back(sent ? got : "error: " + agent::connection_error_text(sent.error()));
    }
    return seen;
}

TEST(ReplayScenario, PiecesAreSplitAtEverySeparatorWithoutEmptyAnswers)
{
    struct Case {
        std::string text;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"data: a\n\n=== next ===\ndata: b\n\n", {"data: a\n\n", "data: b\n\n"}},
        // Blank lines, a leading and a trailing separator add nothing.
        {"=== next ===\n\n\ndata: a\n\n=== next ===\n \t\n=== next ===\n", {"data: a\n\n"}},
        // The separator need not stand on a line of its own.
        {"data: a\n\n=== next ===data: b", {"data: a\n\n", "data: b"}},
        // Only line feeds are dropped from the front; other leading space is the answer's.
        {"\n\n  data: a", {"  data: a"}},
        {"", {}},
        {"   \n=== next ===\r\n", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(replay_pieces(c.text), c.pieces) << c.text;
}

TEST(ReplayScenario, DialectFollowsAnExplicitAccountElseTheRecordedEvents)
{
    struct Case {
        std::string_view provider;
        bool account_explicit;
        std::string text;
        ai::WireDialect dialect;
    };
    const std::string anthropic = R"(data: {"type":"message_start","message":{}})";
    const std::string responses = R"(data: {"type":"response.output_text.delta","delta":"hi"})";
    const std::string gemini = R"(data: {"candidates":[{"content":{}}]})";
    const std::string chat = R"(data: {"choices":[{"delta":{"content":"hi"}}]})";
    const Case cases[] = {
        {"deepseek", true, anthropic, ai::WireDialect::ChatCompletions},
        {"anthropic", true, chat, ai::WireDialect::AnthropicMessages},
        {"google", true, chat, ai::WireDialect::GeminiGenerateContent},
        {"deepseek", false, anthropic, ai::WireDialect::AnthropicMessages},
        {"deepseek", false, R"(data: {"type":"content_block_delta"})", ai::WireDialect::AnthropicMessages},
        {"deepseek", false, responses, ai::WireDialect::OpenAiResponses},
        {"anthropic", false, gemini, ai::WireDialect::GeminiGenerateContent},
        {"anthropic", false, chat, ai::WireDialect::ChatCompletions},
        // Without any marker it is chat completions, "choices" or not.
        {"anthropic", false, "data: {\"text\":\"hi\"}", ai::WireDialect::ChatCompletions},
    };
    for (const Case& c : cases)
        EXPECT_EQ(replay_dialect(replay_row(c.provider), c.account_explicit, c.text), c.dialect)
            << c.provider << " " << c.text;
}

TEST(ReplayScenario, AnswersAreServedInFileOrderThenRunOut)
{
    const std::string text = "data: {\"n\":1}\n\ndata: [DONE]\n\n=== next ===\ndata: {\"n\":2}\n\n=== next ===\n";
    const agent::RecordedAnswers answers = read_replay_scenario(replay_row("deepseek"), false, text);
    EXPECT_EQ(answers.dialect, ai::WireDialect::ChatCompletions);
    EXPECT_EQ(replay_serve(answers, 3), (std::vector<std::string>{
                                            "[{\"n\":1}]",
                                            "[{\"n\":2}]",
                                            "error: the recorded answers have run out: there were 3 requests",
                                        }));
}

TEST(ReplayScenario, AScenarioWithoutAnswersFailsTheFirstRequest)
{
    const agent::RecordedAnswers answers = read_replay_scenario(replay_row("deepseek"), false, "\n=== next ===\n\n");
    EXPECT_EQ(replay_serve(answers, 1),
              (std::vector<std::string>{"error: the recorded answers have run out: there were 1 requests"}));
}

TEST(ReplayScenario, CopiesServeFromTheSameAnswers)
{
    const agent::RecordedAnswers answers =
        read_replay_scenario(replay_row("deepseek"), false, "data: 1\n\n=== next ===\ndata: 2\n\n");
    const agent::RecordedAnswers compactor = answers;
    EXPECT_EQ(replay_serve(answers, 1), std::vector<std::string>{"[1]"});
    EXPECT_EQ(replay_serve(compactor, 1), std::vector<std::string>{"[2]"});
}

TEST(ReplayScenario, OneOversizedEventFailsTheRequestButALongRecordingDoesNot)
{
    const std::string big_event = "data: " + std::string(ai::SSE_MAX_HELD_BYTES + 1, 'x') + "\n\n";
    std::string many_events;
    const std::string small = "data: " + std::string(1000, 'y') + "\n\n";
    while (many_events.size() <= ai::SSE_MAX_HELD_BYTES)
        many_events += small;
    const std::string text = big_event + "=== next ===\n" + many_events + "=== next ===\ndata: after\n\n";
    agent::ProviderConnection connection{read_replay_scenario(replay_row("deepseek"), false, text)};

    size_t chunks = 0;
    const agent::ChunkSink count = [&](std::string_view) { ++chunks; };
    auto oversized = agent::connection_send_request(connection, "{}", count);
    ASSERT_FALSE(oversized.has_value());
    EXPECT_EQ(agent::connection_error_text(oversized.error()), "an SSE event exceeds 16 MiB");

    chunks = 0;
    ASSERT_TRUE(agent::connection_send_request(connection, "{}", count).has_value());
    EXPECT_EQ(chunks, many_events.size() / small.size());
    EXPECT_EQ(replay_serve(std::get<agent::RecordedAnswers>(connection.kind), 1), std::vector<std::string>{"[after]"});
}

} // namespace
} // namespace quarnel::session
