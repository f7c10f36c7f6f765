// The answer text a turn with follow-ups holds back while it streams: the follow-ups block never
// reaches the listener, and everything else does, live or at the end of the stream, against a
// loopback provider in two dialects. Also the side slot's answer when the turn's wire takes no
// side question.
#include "agent/agent_session.h"
#include "agent/turn_event.h"
#include "agent/dialect_turn.h"
#include "agent/exchange/held_text.h"
#include "ai/side/side_question.h"
#include "agent/exchange/side_turn.h"
#include "tests/agent/agent_fixture.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using quarnel::test::AnswerEnd;
using quarnel::test::connect;
using quarnel::test::Dialect;
using test::DIALECTS;
using quarnel::test::LoopHost;

// Streams answers cut into chosen pieces through dialect_turn_run and compares what the listener
// was shown with the text left in the result and with whether a follow-up list was read.
// HeldRecorder gathers the text events, and held_answer_text reads the text back from the result.
// The release at the stream's end and the side slot are also tested by direct calls, with no
// provider. In the turn tests, the follow-ups switch and the side slot go into agent_turn_scratch
// before the run.
AgentState held_agent_for(const Dialect& d)
{
    AgentState agent = quarnel::test::agent_for_dialect(d);
    agent.history.push_back({ai::Role::User, {ai::TextBlock{"go"}}});
    return agent;
}

// Keeps the pieces apart because the release test compares exact events, while the turn tests
// compare only the joined text, whose division into events is not fixed.
struct HeldRecorder final : TurnListener {
    std::vector<std::string> pieces;
    void on_event(const TurnEvent& event) override
    {
        // The event only lends its text, so each piece is copied into a string of its own.
        if (event.kind == TurnEventKind::Text)
            pieces.emplace_back(event.text_view());
    }
    std::string joined() const
    {
        std::string all;
        for (const std::string& piece : pieces)
            all += piece;
        return all;
    }
};

// Joins the text blocks with nothing between them and skips other kinds. A failed result gives the
// same empty string as an answer without text, so callers assert success first.
std::string held_answer_text(const ExchangeResult& result)
{
    std::string text;
    if (!result)
        return text;
    for (const ai::ContentBlock& block : result->content)
        if (const auto* t = std::get_if<ai::TextBlock>(&block))
            text += t->text;
    return text;
}

// The leading newline belongs to the block: when the block is taken out, "Done." is left without a
// trailing line break.
const std::string HELD_BLOCK = "\n<quarnel-follow-ups>[\"Run the tests\",\"Open a pull request\",\"Tidy up\"]"
                          "</quarnel-follow-ups>";

TEST(AgentTurnHeldText, FollowUpsBlockIsHeldBackAndNothingElse)
{
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        bool follow_ups_on;
        std::string shown; // all the text the listener receives
    };
    // The block is taken out only when it is complete, has enough prompts and is followed by
    // nothing but a marker line. Otherwise the held text has to come out unchanged. With "GOAL:
    // done" after it, the block goes with its leading newline, and "Done.\nGOAL: done" remains.
    const Case cases[] = {
        {"a follow-ups block in one piece", {"Done.", HELD_BLOCK}, true, "Done."},
        {"a follow-ups block split over pieces",
         {"Done.\n<quarnel-fol", "low-ups>[\"Run the tests\",", "\"Open a pull request\",\"Tidy up\"]</quarnel-",
          "follow-ups>"},
         true, "Done."},
        {"a marker line after the block is shown", {"Done.", HELD_BLOCK, "\nGOAL: done"}, true, "Done.\nGOAL: done"},
        {"an opening tag the answer never finishes", {"See the tag \n<quarnel-fol"}, true,
         "See the tag \n<quarnel-fol"},
        {"a block of too few prompts is the answer's text",
         {"Done.\n<quarnel-follow-ups>[\"Only one\"]</quarnel-follow-ups>"}, true,
         "Done.\n<quarnel-follow-ups>[\"Only one\"]</quarnel-follow-ups>"},
        {"text after the block is shown with the block", {"Done.", HELD_BLOCK, "\nAnd one more thing."}, true,
         "Done." + HELD_BLOCK + "\nAnd one more thing."},
        {"a less-than sign in the middle of a line", {"a < b and b <", " c"}, true, "a < b and b < c"},
        {"multi-byte text around the block", {"Fertig — gut ✓", HELD_BLOCK}, true, "Fertig — gut ✓"},
        {"follow-ups off shows the block", {"Done.", HELD_BLOCK}, false, "Done." + HELD_BLOCK},
    };
    // The dialects wrap the same pieces in different stream events, yet the shown text has to be
    // the same.
    for (const Dialect& d : DIALECTS)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(d.name) + ": " + c.name);
            LoopHost host({{200, d.anthropic ? quarnel::test::anthropic_answer(c.pieces) : test::chat_answer(c.pieces)}});
            ProviderConnection connection = connect(d, host);
            AgentState agent = held_agent_for(d);
            agent_turn_scratch(agent).assembly.follow_ups_on = c.follow_ups_on;
            HeldRecorder listener;
            ExchangeResult result;
            dialect_turn_run(result, agent, connection, connection_wire_dialect(connection), listener);
            ASSERT_TRUE(result.has_value()) << result.error().text;
            EXPECT_EQ(listener.joined(), c.shown);
            // A block read as the follow-ups leaves the answer at the stream's end: the answer
            // keeps what was shown, and the prompts go with the result.
            std::string whole;
            for (const std::string& piece : c.pieces)
                whole += piece;
            EXPECT_EQ(held_answer_text(result), c.shown);
            // A list is expected exactly when something was withheld. For the split block the
            // whole text is longer than "Done.", so there is a list; with follow-ups off both are
            // equal, so there is none.
            EXPECT_EQ(result->follow_ups.has_value(), c.shown != whole);
        }
}

TEST(AgentTurnHeldText, ReleaseSendsOnlyWhatTheListenerLacks)
{
    auto text_block = [](uint32_t index, std::string text) {
        ai::StreamBlock block;
        block.index = index;
        block.kind = ai::StreamBlockKind::Text;
        block.text = std::move(text);
        return block;
    };
    struct Case {
        const char* name;
        std::vector<ai::StreamBlock> blocks;
        // What the listener already has, as one string running across the blocks.
        std::string shown;
        // The expected events, one for each block that still has something to send.
        std::vector<std::string> sent;
    };
    // The shown text is used up block by block in index order. With "fir" shown, block 0 ("first")
    // sends "st" and block 1 sends "second", though block 1 stands first in the vector. In the
    // last case two of the three bytes of the check mark were shown; the whole character is sent
    // again, since its last byte alone would not be valid text.
    const Case cases[] = {
        {"all shown already", {text_block(0, "Hello")}, "Hello", {}},
        {"the held tail of one block", {text_block(0, "Hello <quar")}, "Hello ", {"<quar"}},
        {"nothing shown yet", {text_block(0, "Hello")}, "", {"Hello"}},
        {"the follow-ups block stays held", {text_block(0, "Hi" + HELD_BLOCK)}, "Hi", {}},
        {"two blocks, the first held in part", {text_block(0, "One <"), text_block(1, "Two")}, "One ", {"<", "Two"}},
        {"blocks sent in index order",
         {text_block(1, "second"), text_block(0, "first")},
         "fir",
         {"st", "second"}},
        {"a thinking block is not answer text",
         {[] {
              ai::StreamBlock b;
              b.kind = ai::StreamBlockKind::Thinking;
              b.text = "pondering";
              return b;
          }(),
          text_block(1, "Answer")},
         "",
         {"Answer"}},
        {"a block cut shorter than what was shown (a repetition loop)", {text_block(0, "la la")}, "la la la la", {}},
        {"an empty text block", {text_block(0, ""), text_block(1, "x")}, "", {"x"}},
        {"a partly shown character is sent whole", {text_block(0, "a✓")}, "a\xE2\x9C", {"✓"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldRecorder listener;
        held_text_release(c.blocks, c.shown, listener);
        // Compares the list of events, so an empty event or a split piece would fail even if the
        // joined text were right.
        EXPECT_EQ(listener.pieces, c.sent);
    }
}

TEST(AgentTurnSideSlot, WireWithoutSideQuestionAnswersTheSlot)
{
    struct Case {
        ai::WireDialect dialect;
        bool answered;
    };
    using enum ai::WireDialect;
    // True marks the dialects where the slot is answered at once with the no-wire text. The cast
    // value 200 checks that a dialect outside the named ones here is treated the same way.
    const Case cases[] = {{AnthropicMessages, false}, {ChatCompletions, false}, {GeminiGenerateContent, false},
                          {GeminiInteractions, true}, {OpenAiResponses, false},  {OptionPicker, true},
                          {DevinConnect, true},       {CursorAgent, true},       {static_cast<ai::WireDialect>(200), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.dialect));
        ai::SideSlot slot;
        slot.pending = ai::SideRequest{"why?", "", std::make_shared<std::string>("x"), nullptr};
        // Returns true only when it gave the answer itself. Then the question is cleared, and the
        // answer count and wake both stand at 1. Otherwise the question stays pending and the slot
        // keeps its initial values.
        EXPECT_EQ(side_question_run(&slot, c.dialect), c.answered);
        EXPECT_EQ(slot.answer_count, c.answered ? 1u : 0u);
        EXPECT_EQ(slot.pending.has_value(), !c.answered);
        EXPECT_EQ(slot.answer, c.answered ? std::string(ai::TEXT_SIDE_NO_WIRE) : std::string());
        EXPECT_EQ(slot.wake.load(), c.answered ? 1u : 0u);
    }
    // A turn without a side slot passes null, which is not an error: nothing is answered, even for
    // a dialect that would answer.
    EXPECT_FALSE(side_question_run(nullptr, CursorAgent));
}

TEST(AgentTurnSideSlot, TurnAnswersAWaitingSideQuestionByItsWire)
{
    // A connection that leads no turn of its own answers the waiting question before it refuses.
    {
        LoopHost host({{200, test::chat_answer({"never asked for"})}});
        ProviderConnection connection = connect(DIALECTS[0], host);
        AgentState agent = held_agent_for(DIALECTS[0]);
        auto slot = std::make_shared<ai::SideSlot>();
        slot->pending = ai::SideRequest{"why?", "", std::make_shared<std::string>(), nullptr};
        // The scratch shares the slot with the test, which can therefore read it after the turn.
        agent_turn_scratch(agent).side_slot = slot;
        HeldRecorder listener;
        ExchangeResult result;
        // The dialect passed here overrides the connection's own, which forces the refusal without
        // a real connection of that kind.
        dialect_turn_run(result, agent, connection, ai::WireDialect::CursorAgent, listener);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, "no_turn") << result.error().text;
        // The refusal does not lose the question: whoever waits on the slot gets an answer
        // although the turn failed.
        EXPECT_EQ(slot->answer_count, 1u);
        EXPECT_EQ(slot->answer, ai::TEXT_SIDE_NO_WIRE);
        EXPECT_FALSE(slot->pending.has_value());
    }
    // A wire that carries side questions leaves the question to its own thread.
    for (const Dialect& d : DIALECTS) {
        SCOPED_TRACE(d.name);
        LoopHost host({{200, d.anthropic ? quarnel::test::anthropic_answer({"ok"}) : test::chat_answer({"ok"})}});
        ProviderConnection connection = connect(d, host);
        AgentState agent = held_agent_for(d);
        auto slot = std::make_shared<ai::SideSlot>();
        slot->pending = ai::SideRequest{"why?", "", std::make_shared<std::string>(), nullptr};
        agent_turn_scratch(agent).side_slot = slot;
        HeldRecorder listener;
        ExchangeResult result;
        dialect_turn_run(result, agent, connection, connection_wire_dialect(connection), listener);
        ASSERT_TRUE(result.has_value()) << result.error().text;
        // The turn ends with the question still waiting, neither answered nor dropped.
        EXPECT_EQ(slot->answer_count, 0u);
        EXPECT_TRUE(slot->pending.has_value());
        // One request only, the turn's own: the side question was not sent along with it.
        EXPECT_EQ(host.bodies().size(), 1u);
    }
}

} // namespace
} // namespace quarnel::agent
