// agent/pair_connector.h: the boxed way an agent reaches its pair partner for `ask_partner`
// questions in the middle of a turn, and installing it before a pair turn. The connector runs on the
// agent's own thread.
#pragma once

#include "platform/error.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

struct AgentState;

// Answers one question (with the asking partner's optional context) on the partner's own
// connection; released (its clean-up run) when another connector replaces it or the agent ends.
class PairConnector {
public:
    virtual ~PairConnector() = default;
    virtual Result<std::string> answer(std::string_view question, std::optional<std::string_view> context) = 0;
};

// Replaces the agent's connector (the old one is released), resets the turn's `ask_partner`
// question count and offers the `ask_partner` tool.
void pair_connector_install(AgentState& agent, std::unique_ptr<PairConnector> connector);

} // namespace quarnel::agent
