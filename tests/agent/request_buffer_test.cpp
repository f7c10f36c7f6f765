// The request body buffer taken back from the side slot before the next request is written.
#include "agent/request_buffer.h"

#include <gtest/gtest.h>

#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "ai/side_slot.h"

namespace quarnel::agent {
namespace {

TEST(RequestBufferReclaim, AParkedBodyBecomesTheBufferAndAHugeOneIsCut)
{
    struct Case {
        const char* what;
        size_t parked;
        size_t capacity; // of the buffer afterwards
    };
    const Case cases[] = {
        {"2 MiB comes back as 64 KiB", 2u << 20, 65536},
        {"exactly 1 MiB keeps its room", 1u << 20, 1u << 20},
        {"a small one keeps its room", 300'000, 300'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AgentState agent;
        AgentTurnScratch& scratch = agent_turn_scratch(agent);
        scratch.side_slot = std::make_shared<ai::SideSlot>();
        json::JsonWriter& writer = scratch.assembly.body_writer;
        writer.buffer = "{\"old\":1}";
        writer.comma_pending = true;
        auto body = std::make_shared<std::string>(c.parked, 'x');
        scratch.side_slot->pending = ai::SideRequest{"", "", std::move(body), nullptr};
        request_buffer_reclaim(scratch);
        EXPECT_FALSE(scratch.side_slot->pending.has_value());
        EXPECT_EQ(writer.buffer, "");
        EXPECT_FALSE(writer.comma_pending);
        if (c.parked > (1u << 20))
            EXPECT_EQ(writer.buffer.capacity(), c.capacity);
        else
            EXPECT_GE(writer.buffer.capacity(), c.capacity);
    }
}

TEST(RequestBufferReclaim, ABodyStillHeldOrAQuestionWaitingIsLeftAlone)
{
    AgentState agent;
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    request_buffer_reclaim(scratch); // no side slot: nothing to do
    scratch.side_slot = std::make_shared<ai::SideSlot>();
    json::JsonWriter& writer = scratch.assembly.body_writer;
    writer.buffer = "kept";
    request_buffer_reclaim(scratch); // nothing parked
    EXPECT_EQ(writer.buffer, "kept");

    // A side question still reading the body keeps it; the driver writes into its own buffer.
    auto held = std::make_shared<std::string>("the body");
    scratch.side_slot->pending = ai::SideRequest{"", "", held, nullptr};
    request_buffer_reclaim(scratch);
    EXPECT_EQ(writer.buffer, "kept");
    EXPECT_EQ(*held, "the body");

    // A question waiting for its answer stays in the slot, untouched.
    scratch.side_slot->pending = ai::SideRequest{"why?", "", std::make_shared<std::string>("body"), nullptr};
    request_buffer_reclaim(scratch);
    ASSERT_TRUE(scratch.side_slot->pending.has_value());
    EXPECT_EQ(scratch.side_slot->pending->question, "why?");
    EXPECT_EQ(writer.buffer, "kept");
}

} // namespace
} // namespace quarnel::agent
