// A turn delegated to the agy program: the saved session values handed to the connection and
// copied back, the delegate's session prepared before its turn starts, its step reports
// forwarded as they come, its notice after the send, and the answer when no delegate is
// installed.
#include "agent/agent_session.h"
#include "agent/turn_event.h"
#include "agent/dialect_turn.h"
#include "tests/agent/agent_fixture.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Each element is handed over as one chunk holding one complete JSON event. Together they make a
// turn with the single text "Delegated." that ends with end_turn.
const std::vector<std::string> ANSWER = {
    R"({"type":"message_start","message":{"id":"m1","model":"m","usage":{"input_tokens":5,"output_tokens":1}}})",
    R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
    R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Delegated."}})",
    R"({"type":"content_block_stop","index":0})",
    R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":9}})",
    R"({"type":"message_stop"})",
};

// A recorded conversation told apart by its id.
AgyResumeState resume_state(const std::string& id)
{
    AgyResumeState state;
    state.id = id;
    // Model and turn count are the same in every state built here, so a failed comparison between
    // two of them points to the id.
    state.model = "m";
    state.turns = 1;
    return state;
}

// A stand-in for the delegate subsystem that records what the turn hands it.
struct ScriptedDelegate final : AgyDelegate {
    // When set, session_prepare fails with this text; when empty, preparation succeeds.
    std::optional<std::string> refusal;
    std::optional<std::string> notice;
    // What session_start leaves in the connection as its session. Left empty, it stands for a
    // delegate that ended without one.
    std::optional<AgyResumeState> record_after;
    std::vector<std::string> calls;
    // The connection's session as it was when session_start was entered, before that call replaced
    // it.
    std::optional<AgyResumeState> record_seen;
    bool flag_lent = false;
    // Starts at one second, a limit no test here passes, so a recorded nullopt or 30 s can only
    // come from a real call to session_start.
    TimeLimit limit_seen = std::chrono::seconds(1);

    std::expected<void, std::string> session_prepare(AgyCli&) override
    {
        calls.push_back("prepare");
        if (refusal)
            return std::unexpected(*refusal);
        return {};
    }
    std::expected<void, AgyTurnError> session_start(AgyCli& agy, std::string_view body, TimeLimit limit,
                                                    const ChunkSink& chunks, const AgyStepSink& steps) override
    {
        calls.push_back("start");
        // Holds for the agent's own turns and for side sends alike: the body handed over has a
        // "messages" key.
        EXPECT_NE(body.find("\"messages\""), std::string_view::npos);
        // Has to be copied before the assignment at the end of this method overwrites the record.
        record_seen = agy.session_record;
        // True only if the connection holds a flag and that flag is still unset when the turn
        // starts; the pointer is tested first because it may be null.
        flag_lent = agy.send_flag && !agy.send_flag->load();
        limit_seen = limit;
        accounts::AgyStep step;
        step.name = "read";
        step.gist = "src/a.rs";
        // The step goes out before the first chunk, so it is the earliest output of the send.
        steps(step);
        for (const std::string& chunk : ANSWER)
            chunks(chunk);
        // Assigned even when record_after is empty, which clears the connection's session; the
        // caller then finds nothing to save.
        agy.session_record = record_after;
        return {};
    }
    std::optional<std::string> turn_error_message(AgyCli&) override
    {
        calls.push_back("notice");
        // The notice is handed out once: the exchange leaves nullopt behind, so a second request
        // would get nothing.
        return std::exchange(notice, std::nullopt);
    }
};

// Sorts events into one list per kind and copies their text. The order between different kinds is
// not kept, so tests can check order only within a list.
struct AgyRecorder final : TurnListener {
    std::vector<std::string> texts;
    std::vector<std::string> notices;
    std::vector<accounts::AgyStep> steps;
    void on_event(const TurnEvent& event) override
    {
        if (event.kind == TurnEventKind::Text)
            texts.emplace_back(event.text_view());
        else if (event.kind == TurnEventKind::Status)
            notices.emplace_back(event.text_view());
        else if (event.kind == TurnEventKind::AgyPayload)
            steps.push_back(std::get<accounts::AgyStep>(event.payload));
    }
};

TEST(AgentTurnAgy, DelegatedTurnCarriesTheSavedSessionAndReportsItsSteps)
{
    auto delegate = std::make_shared<ScriptedDelegate>();
    delegate->notice = "agy-cli: the child restarted";
    delegate->record_after = resume_state("session after");
    ProviderConnection connection{AgyCli{}};
    std::get<AgyCli>(connection.kind).delegate = delegate;
    AgentState agent = quarnel::test::agent_for_turn("agy-cli");
    // A reference into the agent, so the checks after the run see what the turn wrote back.
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    scratch.agy_session = resume_state("session before");
    // The saved session is passed to the connection only while this mark is set, and the turn
    // clears it.
    scratch.agy_session_new = true;

    AgyRecorder listener;
    ExchangeResult result;
    dialect_turn_run(result, agent, connection, connection_wire_dialect(connection), listener);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    // The result keeps the stop reason as a plain byte, hence the cast of the enum.
    EXPECT_EQ(result->stop_reason, static_cast<uint8_t>(ai::StopReason::EndTurn));
    EXPECT_EQ(listener.texts, std::vector<std::string>{"Delegated."});
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"prepare", "start", "notice"}));
    EXPECT_EQ(delegate->record_seen, resume_state("session before"));
    EXPECT_TRUE(delegate->flag_lent);
    // The agent's own turn runs without a time limit, in contrast to the side send further down,
    // which passes 30 s.
    EXPECT_EQ(delegate->limit_seen, std::nullopt);
    ASSERT_EQ(listener.steps.size(), 1u);
    EXPECT_EQ(listener.steps[0].gist, "src/a.rs");
    EXPECT_EQ(listener.notices, std::vector<std::string>{"agy-cli: the child restarted"});
    // The delegate's session as the turn left it is the saved one now; the mark was used up.
    EXPECT_EQ(scratch.agy_session, resume_state("session after"));
    EXPECT_FALSE(scratch.agy_session_new);
    // The flag is lent only for the duration of the send; the connection must not keep the pointer
    // once the turn is over.
    EXPECT_EQ(std::get<AgyCli>(connection.kind).send_flag, nullptr);
    // The step counts as the first sign of life of the send.
    EXPECT_TRUE(scratch.timing_present);
}

TEST(AgentTurnAgy, SavedSessionReachesTheConnectionOnlyWhenMarkedNew)
{
    struct Case {
        const char* name;
        std::optional<AgyResumeState> saved;
        bool marked_new;
        std::optional<AgyResumeState> connection_had;
        std::optional<AgyResumeState> delegate_sees;
    };
    // The mark decides, not the presence of a saved session. With the mark set the saved value is
    // copied even when it is empty, so "old" is dropped; with the mark clear "saved" is ignored
    // and the delegate sees "old".
    const Case cases[] = {
        {"a new saved session replaces the connection's", resume_state("saved"), true, resume_state("old"),
         resume_state("saved")},
        {"a new mark without a saved session resets the connection's", std::nullopt, true, resume_state("old"),
         std::nullopt},
        {"without the mark the connection keeps its own", resume_state("saved"), false, resume_state("old"),
         resume_state("old")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto delegate = std::make_shared<ScriptedDelegate>();
        ProviderConnection connection{AgyCli{}};
        std::get<AgyCli>(connection.kind).delegate = delegate;
        // Gives the connection a session of its own beforehand, so that replacing, resetting and
        // keeping it lead to different records at the delegate.
        std::get<AgyCli>(connection.kind).session_record = c.connection_had;
        AgentState agent = quarnel::test::agent_for_turn("agy-cli");
        agent_turn_scratch(agent).agy_session = c.saved;
        agent_turn_scratch(agent).agy_session_new = c.marked_new;
        AgyRecorder listener;
        ExchangeResult result;
        dialect_turn_run(result, agent, connection, connection_wire_dialect(connection), listener);
        ASSERT_TRUE(result.has_value()) << result.error().text;
        EXPECT_EQ(delegate->record_seen, c.delegate_sees);
        // The delegate ended with no session: that is what the agent state keeps.
        EXPECT_EQ(agent_turn_scratch(agent).agy_session, std::nullopt);
    }
}

// A refusal comes back as the turn's error with its text unchanged. The delegate is still asked
// for its notice, but session_start is not called, so no text reaches the listener.
TEST(AgentTurnAgy, RefusedPreparationFailsTheSendBeforeTheTurnStarts)
{
    auto delegate = std::make_shared<ScriptedDelegate>();
    delegate->refusal = "agy-cli: the account slot cannot be opened";
    ProviderConnection connection{AgyCli{}};
    std::get<AgyCli>(connection.kind).delegate = delegate;
    AgentState agent = quarnel::test::agent_for_turn("agy-cli");
    AgyRecorder listener;
    ExchangeResult result;
    dialect_turn_run(result, agent, connection, connection_wire_dialect(connection), listener);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), TurnError::provider_text("agy-cli: the account slot cannot be opened"));
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"prepare", "notice"}));
    EXPECT_TRUE(listener.texts.empty());
    // The lent flag is taken back on the failing path too, not only after a completed turn.
    EXPECT_EQ(std::get<AgyCli>(connection.kind).send_flag, nullptr);
}

TEST(AgentTurnAgy, WithoutTheDelegateEverySendIsNotAvailableYet)
{
    // No delegate is installed on this connection, so both the agent's turn and the direct send
    // below must fail with the same text instead of calling through an empty pointer.
    ProviderConnection connection{AgyCli{}};
    AgentState agent = quarnel::test::agent_for_turn("agy-cli");
    AgyRecorder listener;
    ExchangeResult result;
    dialect_turn_run(result, agent, connection, connection_wire_dialect(connection), listener);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), TurnError::provider_text("the agy-cli delegate: not available yet"));
    EXPECT_TRUE(listener.notices.empty());

    const ChunkSink ignore = [](std::string_view) {};
    auto side = connection_send_request(connection, "{}", ignore);
    ASSERT_FALSE(side.has_value());
    EXPECT_EQ(connection_error_text(side.error()), "the agy-cli delegate: not available yet");
}

TEST(AgentTurnAgy, SideSendsGoThroughTheDelegateWithTheirLimit)
{
    auto delegate = std::make_shared<ScriptedDelegate>();
    ProviderConnection connection{AgyCli{}};
    std::get<AgyCli>(connection.kind).delegate = delegate;
    // Chunks are joined without separators, which is why the test searches for the answer's text
    // instead of comparing the whole string.
    std::string received;
    const ChunkSink keep = [&](std::string_view chunk) { received += chunk; };
    ASSERT_TRUE(connection_send_request_limited(connection, R"({"messages":[]})", std::chrono::seconds(30), keep));
    EXPECT_EQ(delegate->limit_seen, std::chrono::seconds(30));
    // A side send prepares the session just as a turn does, but does not ask for the notice; that
    // request belongs to the agent's turn.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"prepare", "start"}));
    EXPECT_NE(received.find("Delegated."), std::string::npos);
}

} // namespace
} // namespace quarnel::agent
