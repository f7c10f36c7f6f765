/*
 * Folds a restored agent history again at its recorded marks, then decides whether the provider's
 * prompt cache still counts as warm. The marks are first reduced to a strictly increasing list,
 * and each stretch between neighbouring marks is folded in turn, oldest first. Cache timing is
 * restored independently, even when there are no marks. Recalled facts are pruned last, because
 * that step reads the history in its folded form.
 */
#include "agent/fold_replay.h"

#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/context/fold_notes.h"
#include "agent/context/history_fold.h"
#include "agent/memory_recall.h"
#include "agent/prompt_cache_profile.h"
#include "agent/request_assembly.h"
#include "agent/tool_table.h"

#include <algorithm>
#include <vector>

namespace quarnel::agent {

namespace {

// One recorded fold over [from, to): the results cleared, the blocks cut and the cleared calls
// folded into the note, without shrinking recent arguments and without a minimum saving.
void replay_one(std::vector<ai::ChatMessage>& history, std::string_view provider, size_t from, size_t to)
{
    std::vector<FoldPosition> results;
    for (FoldPosition at : fold_clearable_results(history))
        if (at.message >= from && at.message < to)
            results.push_back(at);
    // Chosen before the loop below clears anything, so the selection still sees the full results.
    const std::vector<FoldPosition> shorten = fold_select_shortenings(history, results, to, from);
    // Results shorter than FOLD_CLEAR_FROM_BYTES keep their text.
    for (FoldPosition at : results)
        if (auto* result = std::get_if<ai::ToolResultBlock>(&history[at.message].blocks[at.block]);
            result && result->content.size() >= FOLD_CLEAR_FROM_BYTES)
            result->content = CLEARED_RESULT_TEXT;
    for (FoldPosition at : shorten) {
        ai::ContentBlock& block = history[at.message].blocks[at.block];
        block = fold_shorten_block(block);
    }
    fold_cleared_calls(history, from, to);
    if (provider == "google" || provider == "antigravity")
        thinking_strip_range(history, provider, from, to, true);
    else if (provider == "claude-code")
        thinking_strip_range(history, "claude-code", from, to, false);
}

} // namespace

void fold_replay(AgentState& agent, std::span<const uint64_t> recorded, uint64_t last_request_ms,
                 uint64_t last_input_tokens, uint64_t now_ms)
{
    RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
    const std::string_view provider = account_provider(agent.account_text);
    const size_t n = agent.history.size();

    // Each mark is capped at the history length and kept only when it exceeds the one before. With
    // 10 messages, {4, 4, 3, 25} becomes {4, 10}, which folds [0, 4) and then [4, 10). A mark of 0
    // is dropped, so no range is empty.
    std::vector<size_t> marks;
    for (uint64_t mark : recorded) {
        const size_t clamped = static_cast<size_t>(std::min<uint64_t>(mark, n));
        if (clamped > (marks.empty() ? 0 : marks.back()))
            marks.push_back(clamped);
    }
    if (!marks.empty()) {
        size_t from = 0;
        for (size_t mark : marks) {
            replay_one(agent.history.edit_all(), provider, from, mark);
            from = mark;
        }
        // The keep index only moves forward: a larger value already in the state wins over the
        // last mark.
        assembly.fold.keep_index = std::max(assembly.fold.keep_index, marks.back());
        assembly.fold.marks = marks;
        assembly.fold.previous_keep = 0;
        if (assembly.tools.growers)
            assembly.tools.growers->history_rewritten();
    }

    if (last_request_ms != 0) {
        // A clock that went backwards counts as no time passed, which avoids unsigned wraparound.
        const uint64_t elapsed = now_ms > last_request_ms ? now_ms - last_request_ms : 0;
        const uint64_t lifetime_s =
            static_cast<uint64_t>(prompt_cache_profile(provider, provider_cache_family(provider), "", false).ttl.count());
        const uint64_t whole = elapsed / 1000;
        const uint64_t rest = elapsed % 1000;
        // The exact end of the lifetime still counts as warm: with 300 s, 300000 ms passes and
        // 300001 ms does not.
        if (whole < lifetime_s || (whole == lifetime_s && rest == 0)) {
            // The request time is set to now, and the age already reached is carried separately in
            // the next field.
            assembly.cache.last_request_at = std::chrono::system_clock::time_point(std::chrono::milliseconds(now_ms));
            assembly.cache.carried_cache_age = std::chrono::milliseconds(elapsed);
            assembly.cache.timing_restored = true;
            if (last_input_tokens != 0)
                assembly.last_input_tokens = last_input_tokens;
        }
    }

    // Facts recalled for the unfolded history that the folded one no longer shows leave, as after
    // a fold of the request builder.
    if (!assembly.fold.marks.empty())
        memory_recall_prune(agent_turn_scratch(agent).run.recalled, assembly.memory_notes, agent.history,
                            *memory_recall_hooks());
}

} // namespace quarnel::agent
