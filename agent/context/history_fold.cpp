#include "agent/context/history_fold.h"

namespace quarnel::agent {

std::optional<FoldPlan> fold_plan_compute(std::span<const ai::ChatMessage>, const FoldInputs&) { return std::nullopt; }
HistoryFoldOutcome fold_history_for_request(std::vector<ai::ChatMessage>&, const FoldInputs& in)
{
    return {0, 0, 0, in.start};
}
std::vector<FoldPosition> fold_clearable_results(std::span<const ai::ChatMessage>) { return {}; }
std::vector<std::string> task_call_ids(std::span<const ai::ChatMessage>) { return {}; }
std::vector<std::string> tool_result_ids_except(std::span<const ai::ChatMessage>, std::span<const std::string>)
{
    return {};
}
std::vector<FoldPosition> fold_select_shortenings(std::span<const ai::ChatMessage>, std::span<const FoldPosition>,
                                                  size_t, size_t)
{
    return {};
}
ai::ContentBlock fold_shorten_block(const ai::ContentBlock& block) { return block; }
uint64_t thinking_strip_range(std::vector<ai::ChatMessage>&, std::string_view, size_t, size_t, bool) { return 0; }

} // namespace quarnel::agent
