/*
 * Finds which tool results disappeared from a history between two looks at it, and gathers cache
 * figures and mismatch marks for a report. The calls with a standing result are copied before a
 * fold, compared with the history after it, and the difference is added to the request state as
 * short text items. The usage and mismatch functions work separately, on counters and marks that
 * their callers own.
 */
#include "agent/cache_report_items.h"

#include "agent/context/history_fold.h"
#include "agent/request_prepare.h"
#include "agent/tool_call_summary.h"

#include <unordered_map>
#include <unordered_set>
#include <variant>

namespace quarnel::agent {

std::vector<ClearableCall> clearable_calls_take(std::span<const ai::ChatMessage> history, size_t from)
{
    // The keys are views of ids inside `history`, which must stay unchanged while the map lives;
    // the strings returned are copies. The first call with a given id wins, and a result with no
    // earlier call is skipped.
    std::unordered_map<std::string_view, const ai::ToolUseBlock*> calls;
    std::vector<ClearableCall> taken;
    // A result's call may stand before `from`; only results from there on are taken.
    for (size_t m = 0; m < history.size(); ++m)
        for (const ai::ContentBlock& block : history[m].blocks) {
            if (const auto* call = std::get_if<ai::ToolUseBlock>(&block)) {
                calls.emplace(call->id, call);
            } else if (const auto* result = std::get_if<ai::ToolResultBlock>(&block);
                       m >= from && result && result->content != CLEARED_RESULT_TEXT) {
                if (auto found = calls.find(result->tool_use_id); found != calls.end())
                    taken.push_back({found->second->id, found->second->name, found->second->arguments});
            }
        }
    return taken;
}

std::vector<std::string> cleared_items_after_fold(std::span<const ai::ChatMessage> history,
                                                  std::span<const ClearableCall> before)
{
    std::unordered_set<std::string_view> standing;
    for (const ai::ChatMessage& message : history)
        for (const ai::ContentBlock& block : message.blocks)
            if (const auto* result = std::get_if<ai::ToolResultBlock>(&block);
                result && result->content != CLEARED_RESULT_TEXT)
                standing.insert(result->tool_use_id);
    std::vector<std::string> items;
    for (const ClearableCall& call : before) {
        if (standing.contains(call.id))
            continue;
        // When the summary adds nothing, the separating space is taken off again and the bare name
        // remains.
        std::string item = call.name + " ";
        (void)tool_call_summary_line(call.name, call.arguments, item);
        if (item.ends_with(' '))
            item.pop_back();
        items.push_back(std::move(item));
    }
    return items;
}

// The flag is set even for an empty list, and items join those already waiting rather than replace
// them.
void history_cleared_note(RequestAssemblyState& state, std::vector<std::string> items)
{
    state.history_cleared = true;
    for (std::string& item : items)
        state.cleared_items.push_back(std::move(item));
}

void cache_break_report_hold(CacheBreakTracking& tracking, std::optional<std::array<uint64_t, 2>>& held)
{
    if (tracking.verdict != CACHE_VERDICT_MISMATCH)
        return;
    // Cause 2, stable marks 1 and prefix marks 4 pack to 0x020104. The widening to 64 bits comes
    // before the shifts. A report still held from before is overwritten.
    const uint64_t marks = uint64_t{tracking.cause} << 16 | uint64_t{tracking.stable_flags} << 8 | tracking.prefix_flags;
    held = std::array<uint64_t, 2>{marks, tracking.previous.prefix_length};
    tracking.cause = 0;
    tracking.stable_flags = 0;
    tracking.prefix_flags = 0;
}

void exchange_usage_note(RequestAssemblyState& state, const ai::Usage& usage)
{
    PromptCacheClock& clock = state.cache;
    clock.counters.input = ai::saturating_add(clock.counters.input, usage.input);
    clock.counters.cache_read = ai::saturating_add(clock.counters.cache_read, usage.cache_read);
    clock.counters.cache_written = ai::saturating_add(clock.counters.cache_written, usage.cache_write);
    // Unlike the counters, which add up and stop at their maximum, this byte is replaced, so it
    // describes the latest exchange alone.
    clock.cache_state = static_cast<uint8_t>((usage.cache_read != 0 ? CACHE_STATE_READ : 0)
                                             | (usage.cache_write != 0 ? CACHE_STATE_WRITTEN : 0));
}

} // namespace quarnel::agent
