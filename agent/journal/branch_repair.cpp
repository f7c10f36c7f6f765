#include "agent/journal/branch_repair.h"

#include "agent/step_helpers.h"

#include <algorithm>
#include <numeric>
#include <span>
#include <string>
#include <variant>

namespace quarnel::agent {

namespace {

// Moves every anchor above `position` by `delta` (+1 or -1).
void shift_anchors(ReplayedState& state, uint64_t position, int delta)
{
    auto shift = [&](uint64_t& anchor) {
        if (anchor > position)
            anchor = delta > 0 ? anchor + 1 : anchor - 1;
    };
    for (AnchoredCommit& commit : state.commits)
        shift(commit.anchor);
    for (AnchoredRecord& record : state.anchored)
        shift(record.anchor);
    for (OfferEntry& offer : state.offers)
        shift(offer.anchor);
    for (AnchoredLean& lean : state.lean_results)
        shift(lean.anchor);
}

// Whether the message holds a call, the only kind a result can be owed for: a long history is
// mostly messages that hold none, passed over without a list made for each.
bool assistant_holds_call(const ai::ChatMessage& message)
{
    return message.role == ai::Role::Assistant && std::ranges::any_of(message.blocks, [](const ai::ContentBlock& block) {
               return std::holds_alternative<ai::ToolUseBlock>(block);
           });
}

std::vector<std::string> call_ids(const ai::ChatMessage& message)
{
    std::vector<std::string> ids;
    if (message.role != ai::Role::Assistant)
        return ids;
    for (const ai::ContentBlock& block : message.blocks)
        if (const auto* call = std::get_if<ai::ToolUseBlock>(&block))
            ids.push_back(call->id);
    return ids;
}

bool has_result(const ai::ChatMessage& message, const std::string& id)
{
    return std::any_of(message.blocks.begin(), message.blocks.end(), [&](const ai::ContentBlock& block) {
        const auto* result = std::get_if<ai::ToolResultBlock>(&block);
        return result && result->tool_use_id == id;
    });
}

// Whether the message after `i` holds a result for every call of message `i`: the common case,
// read without a list of the calls made for it.
bool all_answered(std::span<const ai::ChatMessage> messages, size_t i)
{
    if (i + 1 == messages.size())
        return false;
    return std::ranges::all_of(messages[i].blocks, [&](const ai::ContentBlock& block) {
        const auto* call = std::get_if<ai::ToolUseBlock>(&block);
        return !call || has_result(messages[i + 1], call->id);
    });
}

void drop_orphaned_results(std::vector<ai::ChatMessage>& messages, ReplayedState& state, std::vector<size_t>& origins)
{
    // The calls of the message before, as it was before anything was dropped from it.
    std::vector<std::string> calls;
    for (size_t i = 0; i < messages.size();) {
        std::vector<std::string> own = call_ids(messages[i]);
        std::erase_if(messages[i].blocks, [&](const ai::ContentBlock& block) {
            const auto* result = std::get_if<ai::ToolResultBlock>(&block);
            return result && std::find(calls.begin(), calls.end(), result->tool_use_id) == calls.end();
        });
        calls = std::move(own);
        if (messages[i].blocks.empty()) {
            messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(i));
            origins.erase(origins.begin() + static_cast<std::ptrdiff_t>(i));
            shift_anchors(state, i, -1);
            continue;
        }
        ++i;
    }
}

} // namespace

std::vector<size_t> branch_complete_tool_calls(std::vector<ai::ChatMessage>& messages, ReplayedState& state,
                                               uint64_t broken_links)
{
    std::vector<size_t> origins(messages.size());
    std::iota(origins.begin(), origins.end(), size_t{0});
    if (broken_links != 0)
        drop_orphaned_results(messages, state, origins);
    for (size_t i = 0; i < messages.size(); ++i) {
        if (!assistant_holds_call(messages[i]) || all_answered(messages, i))
            continue;
        std::vector<std::string> unanswered;
        for (std::string& id : call_ids(messages[i]))
            if (i + 1 == messages.size() || !has_result(messages[i + 1], id))
                unanswered.push_back(std::move(id));
        if (unanswered.empty())
            continue;
        ai::ChatMessage results{ai::Role::User, {}};
        for (ai::ToolResultBlock& block : interrupted_tool_results(unanswered))
            results.blocks.emplace_back(std::move(block));
        messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(results));
        origins.insert(origins.begin() + static_cast<std::ptrdiff_t>(i) + 1, BRANCH_INSERTED);
        shift_anchors(state, i + 1, +1);
        ++i; // go on after the inserted message
    }
    return origins;
}

} // namespace quarnel::agent
