#include "turn/tool_batch.h"

namespace quarnel::turn {

namespace {

// FIXME: runs nothing yet; every call is answered as the agent loop does without a runner.
struct ToolBatch final : agent::ToolBatchRunner {
    std::vector<ai::ToolResultBlock> run(agent::AgentState&, agent::ProviderConnection&,
                                         std::span<const ai::ToolUseBlock> calls, agent::TurnListener&) override
    {
        std::vector<ai::ToolResultBlock> results;
        for (const ai::ToolUseBlock& call : calls)
            results.push_back(ai::ToolResultBlock{call.id, std::string(agent::TEXT_TOOLS_NOT_AVAILABLE), true});
        return results;
    }
};

} // namespace

std::shared_ptr<agent::ToolBatchRunner> tool_batch_runner_make() { return std::make_shared<ToolBatch>(); }

} // namespace quarnel::turn
