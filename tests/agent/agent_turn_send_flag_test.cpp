// The flag a turn lends the connection for one send: present while the answer streams, raised
// when the answer turns into a repetition loop so that the HTTP read ends there, and taken back
// on every way out of the turn. Against a loopback Chat Completions provider.
#include "agent/agent_session.h"
#include "agent/turn_event.h"
#include "agent/dialect_turn.h"
#include "ai/stream/repetition.h"
#include "agent/exchange_retry.h"
#include "tests/agent/agent_fixture.h"
#include "tests/support/answer_host.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;

std::string chat_event(const std::string& piece)
{
    return "data: {\"id\":\"c1\",\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{\"content\":"
        + quarnel::test::json_quote(piece) + "}}]}\n\n";
}

std::string chat_stream(const std::vector<std::string>& pieces)
{
    std::string out;
    for (const std::string& piece : pieces)
        out += chat_event(piece);
    out += "data: {\"id\":\"c1\",\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}],"
           "\"usage\":{\"prompt_tokens\":11,\"completion_tokens\":7}}\n\n"
           "data: [DONE]\n\n";
    return out;
}

// A model caught in a loop, then a long tail that a reader would take many reads to get through.
std::vector<std::string> looping_then_tail()
{
    std::vector<std::string> pieces(64, std::string(64, 'z'));
    for (int i = 0; i < 3000; ++i)
        pieces.push_back(" TAIL-" + std::to_string(i));
    return pieces;
}

// The Retry-After header is recorded only by a reader that got to the answer's end.
HostAnswer send_answer_of(const std::vector<std::string>& pieces, int status = 200)
{
    return {status, "text/event-stream", status == 200 ? chat_stream(pieces) : "{\"error\":\"boom\"}",
            {{"retry-after", "7"}}};
}

ai::http::SharedFlag& send_slot(ProviderConnection& connection)
{
    return std::get<HttpProvider>(connection.kind).config.client.stop;
}

// Keeps the answer text and the notices, and the send flag the connection held at the first
// piece of text.
struct FlagWatcher final : TurnListener {
    explicit FlagWatcher(ProviderConnection& connection) : m_connection(connection) {}
    void on_event(const TurnEvent& event) override
    {
        if (event.kind == TurnEventKind::Text) {
            if (!saw_text)
                lent = send_slot(m_connection);
            saw_text = true;
            text += event.text_view();
        } else if (event.kind == TurnEventKind::Status) {
            notices.emplace_back(event.text_view());
        }
    }
    bool saw_text = false;
    ai::http::SharedFlag lent;
    std::string text;
    std::vector<std::string> notices;

private:
    ProviderConnection& m_connection;
};

std::string send_answer_text(const ExchangeResult& result)
{
    std::string text;
    if (result)
        for (const ai::ContentBlock& block : result->content)
            if (const auto* t = std::get_if<ai::TextBlock>(&block))
                text += t->text;
    return text;
}

TEST(AgentTurnSendFlag, DegenerateAnswerEndsTheReadAndItsTailNeverArrives)
{
    AnswerHost host({send_answer_of(looping_then_tail())});
    ProviderConnection connection = quarnel::test::chat_connection(host);
    AgentState agent = quarnel::test::agent_for_turn("openai");
    FlagWatcher listener(connection);
    ExchangeResult result;
    dialect_turn_run(result, agent, connection, connection_wire_dialect(connection), listener);

    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(result->stop_reason, STOP_REASON_DEGENERATE);
    EXPECT_EQ(listener.notices, std::vector<std::string>{std::string(ai::REPETITION_STOPPED_TEXT)});
    EXPECT_EQ(listener.text.find("TAIL"), std::string::npos);
    EXPECT_EQ(send_answer_text(result).find("TAIL"), std::string::npos);
    EXPECT_FALSE(result->follow_ups.has_value());
    // The flag was lent for the send and raised by the loop.
    ASSERT_TRUE(listener.lent);
    EXPECT_TRUE(listener.lent->load());
    // The reader stopped in the middle: the answer's end, where the headers are recorded, was
    // never reached.
    EXPECT_EQ(connection_retry_after(connection), std::nullopt);
    EXPECT_EQ(send_slot(connection), nullptr);
    EXPECT_FALSE(std::get<HttpProvider>(connection.kind).config.client.connection.has_value());
}

TEST(AgentTurnSendFlag, OrdinaryAnswerIsReadToItsEndWithTheFlagDown)
{
    AnswerHost host({send_answer_of({"Hello", " there."})});
    ProviderConnection connection = quarnel::test::chat_connection(host);
    AgentState agent = quarnel::test::agent_for_turn("openai");
    FlagWatcher listener(connection);
    ExchangeResult result;
    dialect_turn_run(result, agent, connection, connection_wire_dialect(connection), listener);

    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(send_answer_text(result), "Hello there.");
    EXPECT_EQ(result->stop_reason, static_cast<uint8_t>(ai::StopReason::EndTurn));
    ASSERT_TRUE(listener.lent);
    EXPECT_FALSE(listener.lent->load());
    EXPECT_EQ(connection_retry_after(connection), 7u);
    EXPECT_EQ(send_slot(connection), nullptr);
    EXPECT_FALSE(agent.exchange_cut);
}

// Sends the person's words now at the first piece of text, as the prompt's Enter does.
struct SteerNowAtFirstText final : TurnListener {
    AgentState* agent = nullptr;
    ai::http::SharedFlag lent;
    std::string text;
    void on_event(const TurnEvent& event) override
    {
        if (event.kind != TurnEventKind::Text)
            return;
        if (text.empty()) {
            PersonMessageQueue& queue = *agent_turn_scratch(*agent).person_messages;
            lent = queue.step_flag;
            (void)steer_push(queue, "stop and read the docs", {});
            EXPECT_TRUE(steer_cut_request(queue));
        }
        text += event.text_view();
    }
};

// Words sent now while the answer streams end the read where it is: what came is the answer (no
// dropped-stream failure, no follow-ups), the exchange is marked cut, and the flag goes back.
TEST(AgentTurnSendFlag, WordsSentNowEndTheReadAndWhatCameStands)
{
    std::vector<std::string> pieces{"Reading"};
    for (int i = 0; i < 3000; ++i)
        pieces.push_back(" TAIL-" + std::to_string(i));
    AnswerHost host({send_answer_of(pieces)});
    ProviderConnection connection = quarnel::test::chat_connection(host);
    AgentState agent = quarnel::test::agent_for_turn("openai");
    SteerNowAtFirstText listener;
    listener.agent = &agent;
    ExchangeResult result;
    dialect_turn_run(result, agent, connection, connection_wire_dialect(connection), listener);

    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_TRUE(agent.exchange_cut);
    EXPECT_FALSE(agent.exchange_stopped);
    EXPECT_EQ(result->stop_reason, ai::STOP_REASON_NONE);
    EXPECT_TRUE(send_answer_text(result).starts_with("Reading"));
    EXPECT_EQ(send_answer_text(result).find("TAIL-2999"), std::string::npos);
    EXPECT_EQ(send_answer_text(result), listener.text) << "what was shown is what the answer holds";
    EXPECT_FALSE(result->follow_ups.has_value());
    ASSERT_TRUE(listener.lent) << "the send's flag was lent to the steering queue";
    EXPECT_TRUE(listener.lent->load());
    EXPECT_EQ(send_slot(connection), nullptr);
    EXPECT_EQ(agent_turn_scratch(agent).person_messages->step_flag, nullptr);
    // The words wait for the loop to take them.
    EXPECT_EQ(steer_take_all(*agent_turn_scratch(agent).person_messages).size(), 1u);
}

TEST(AgentTurnSendFlag, EachSendLendsAFreshFlagAndEveryWayOutTakesItBack)
{
    // Two answers and a failure on one connection.
    AnswerHost host({send_answer_of({"one"}), send_answer_of({"two"}), send_answer_of({}, 500)});
    ProviderConnection connection = quarnel::test::chat_connection(host);
    AgentState agent = quarnel::test::agent_for_turn("openai");
    std::vector<ai::http::SharedFlag> lent;
    for (int i = 0; i < 2; ++i) {
        FlagWatcher listener(connection);
        ExchangeResult result;
        dialect_turn_run(result, agent, connection, connection_wire_dialect(connection), listener);
        ASSERT_TRUE(result.has_value()) << result.error().text;
        lent.push_back(listener.lent);
        EXPECT_EQ(send_slot(connection), nullptr);
    }
    ASSERT_TRUE(lent[0] && lent[1]);
    EXPECT_NE(lent[0], lent[1]);

    FlagWatcher listener(connection);
    ExchangeResult failed;
    dialect_turn_run(failed, agent, connection, connection_wire_dialect(connection), listener);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().text.find("500"), std::string::npos) << failed.error().text;
    EXPECT_EQ(send_slot(connection), nullptr);

    // A connection that leads no turn of its own returns early, and gives the flag back too.
    ExchangeResult refused;
    dialect_turn_run(refused, agent, connection, ai::WireDialect::CursorAgent, listener);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "no_turn");
    EXPECT_EQ(send_slot(connection), nullptr);
}

TEST(AgentTurnSendFlag, SlotsByConnectionKind)
{
    auto flag = std::make_shared<std::atomic<bool>>(false);
    ProviderConnection agy{AgyCli{}};
    connection_send_flag_set(agy, flag);
    EXPECT_EQ(std::get<AgyCli>(agy.kind).send_flag, flag);
    connection_send_flag_set(agy, nullptr);
    EXPECT_EQ(std::get<AgyCli>(agy.kind).send_flag, nullptr);

    ProviderConnection claude{ClaudeCode{}};
    connection_send_flag_set(claude, flag);
    EXPECT_EQ(std::get<ClaudeCode>(claude.kind).send_flag, flag);
    // The cancel flag is a slot of its own.
    EXPECT_EQ(std::get<ClaudeCode>(claude.kind).cancel, nullptr);

    ProviderConnection replay{RecordedAnswers{}};
    connection_send_flag_set(replay, flag);
    EXPECT_EQ(flag.use_count(), 2); // only the claude connection keeps it
}

} // namespace
} // namespace quarnel::agent
