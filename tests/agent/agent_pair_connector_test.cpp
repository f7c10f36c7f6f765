// Installing the pair connector: the old one is released exactly once, the question count starts
// again, and the `ask_partner` row is offered.
#include "agent/pair_connector.h"

#include "agent/agent_session.h"
#include "agent/tool_table.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Adds one to a counter of the caller when it is destroyed. It holds the counter by reference, so
// the counter must still exist when the connector goes.
class PairCountingConnector final : public PairConnector {
public:
    explicit PairCountingConnector(int& released) : m_released(released) {}
    ~PairCountingConnector() override { ++m_released; }
    Result<std::string> answer(std::string_view question, std::optional<std::string_view>) override
    {
        return "re: " + std::string(question);
    }

private:
    int& m_released;
};

TEST(PairConnectorInstall, ReplacesReleasesAndOffersTheTool)
{
    AgentState agent;
    int first_released = 0;
    int second_released = 0;
    pair_connector_install(agent, std::make_unique<PairCountingConnector>(first_released));
    // The same reference is used after each later install, so the checks see what was changed in
    // place.
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    EXPECT_TRUE(tool_offered(scratch.assembly.tools.offered_tools, "ask_partner"));
    // Not zero, so the restart of the count by the next install can be seen.
    scratch.ask_partner_questions = 3;

    pair_connector_install(agent, std::make_unique<PairCountingConnector>(second_released));
    EXPECT_EQ(first_released, 1);
    EXPECT_EQ(second_released, 0);
    EXPECT_EQ(scratch.ask_partner_questions, 0);
    ASSERT_TRUE(scratch.pair_connector);
    EXPECT_EQ(scratch.pair_connector->answer("why?", std::nullopt).value_or(""), "re: why?");
    EXPECT_TRUE(tool_offered(scratch.assembly.tools.offered_tools, "ask_partner"));
    // Asking the new connector must not release the old one a second time.
    EXPECT_EQ(first_released, 1);

    // No connector: the row goes.
    pair_connector_install(agent, nullptr);
    // Removing the connector also releases it before the test ends. That matters because the
    // counters are declared after `agent` and are gone before it is destroyed.
    EXPECT_EQ(second_released, 1);
    EXPECT_FALSE(tool_offered(scratch.assembly.tools.offered_tools, "ask_partner"));
}

} // namespace
} // namespace quarnel::agent
