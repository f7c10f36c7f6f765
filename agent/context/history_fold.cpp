/*
 * Decides whether clearing old tool output from a chat history saves enough to be worthwhile, and
 * carries the decision out. fold_plan_compute picks positions without changing anything: results
 * to clear, blocks to shorten and recent calls to shrink, all weighed against a minimum saving.
 * fold_history_for_request applies such a plan, its own or one passed in, and then has
 * fold_cleared_calls remove the emptied pairs. Positions are plain indexes, so a plan fits only
 * the history it was computed from, and blocks may be removed only after the plan is applied.
 * thinking_strip_range is a separate pass that drops one producer's thinking.
 */
#include "agent/context/history_fold.h"

#include "agent/context/fold_arguments.h"
#include "agent/context/fold_notes.h"
#include "agent/context/history_size.h"
#include "agent/harness_notes.h"
#include "text/utf8.h"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace quarnel::agent {

namespace {

constexpr size_t KEEP_LAST_RESULTS = 3;
constexpr size_t KEEP_RESULT_MESSAGES = 8;
// A text of 540 bytes or more is cut to its first 200 at most, plus a note; one of 539 stays
// whole.
constexpr size_t CUT_FROM_BYTES = 540;
constexpr size_t CUT_TO_BYTES = 200;
// From this many tokens left after a fold, the plan must also save a share of what is left.
constexpr uint64_t LARGE_LEFT_TOKENS = 120000;
constexpr std::string_view INJECT_OPEN = "<project-inject";

uint64_t sat_mul(uint64_t a, uint64_t b)
{
    // Tests by division, so the product cannot wrap before it is checked; the test for zero keeps
    // the division defined.
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
        return std::numeric_limits<uint64_t>::max();
    return a * b;
}

// Does not check the position, which must come from this same history with no block removed since.
const ai::ContentBlock& block_at(std::span<const ai::ChatMessage> history, FoldPosition at)
{
    return history[at.message].blocks[at.block];
}

bool holds_result(const ai::ChatMessage& message)
{
    return std::ranges::any_of(message.blocks,
                               [](const ai::ContentBlock& b) { return std::holds_alternative<ai::ToolResultBlock>(b); });
}

bool only_fold_notes(const ai::ChatMessage& message)
{
    // Also true for a message without blocks, so a user message emptied by an earlier fold is not
    // taken for a real one.
    return std::ranges::all_of(message.blocks, [](const ai::ContentBlock& b) {
        const auto* text = std::get_if<ai::TextBlock>(&b);
        return text && fold_note_text(text->text);
    });
}

// Finds the latest message in which the user wrote something, passing over those that carry tool
// results or nothing but fold notes. Its texts are not cut.
std::optional<size_t> last_real_user_message(std::span<const ai::ChatMessage> history)
{
    for (size_t i = history.size(); i-- > 0;) {
        const ai::ChatMessage& message = history[i];
        if (message.role == ai::Role::User && !holds_result(message) && !only_fold_notes(message))
            return i;
    }
    return std::nullopt;
}

// Texts the fold never cuts: the project context, remembered facts and earlier notes.
bool text_kept_whole(std::string_view text)
{
    // White space is allowed before the project context, while remembered facts and notes must
    // match from their first byte.
    size_t lead = 0;
    while (lead < text.size() && (text[lead] == ' ' || text[lead] == '\t' || text[lead] == '\n' || text[lead] == '\r'
                                  || text[lead] == '\f' || text[lead] == '\v'))
        ++lead;
    if (text.substr(lead).starts_with(INJECT_OPEN))
        return true;
    if (text.starts_with(harness_open::MEMORY) && text.ends_with(harness_open::MEMORY_CLOSE))
        return true;
    return fold_note_text(text);
}

bool shrinks_at(const ai::ToolUseBlock& call, uint64_t level)
{
    // Runs the whole rewrite just to see whether it changes anything, so a call that would stay as
    // it is does not enter a plan.
    return fold_shrink_arguments(call.arguments, level).has_value();
}

// The message of the nearest call with this id, searching down from `below` - 1.
std::optional<size_t> call_message_below(std::span<const ai::ChatMessage> history, size_t below, std::string_view id)
{
    for (size_t m = below; m-- > 0;)
        for (const ai::ContentBlock& block : history[m].blocks)
            if (const auto* call = std::get_if<ai::ToolUseBlock>(&block); call && call->id == id)
                return m;
    return std::nullopt;
}

// Where a result with a given id first stands, and whether it reports an error.
struct ResultSeen {
    size_t message = 0;
    bool is_error = false;
};

// Whether a later call of the same tool ran well: its result, in a later message, is no error.
bool tool_succeeded_later(std::span<const ai::ChatMessage> history, size_t after, std::string_view tool,
                          const std::unordered_map<std::string_view, ResultSeen>& results)
{
    for (size_t m = after + 1; m < history.size(); ++m)
        for (const ai::ContentBlock& block : history[m].blocks) {
            const auto* call = std::get_if<ai::ToolUseBlock>(&block);
            if (!call || call->name != tool)
                continue;
            const auto seen = results.find(call->id);
            // The result must stand after the call it answers; a matching id in the same or an
            // earlier message does not count.
            if (seen != results.end() && !seen->second.is_error && seen->second.message > m)
                return true;
        }
    return false;
}

} // namespace

std::vector<std::string> task_call_ids(std::span<const ai::ChatMessage> history)
{
    std::vector<std::string> ids;
    for (const ai::ChatMessage& message : history)
        for (const ai::ContentBlock& block : message.blocks)
            if (const auto* call = std::get_if<ai::ToolUseBlock>(&block); call && call->name == FOLD_TASK_TOOL)
                ids.push_back(call->id);
    return ids;
}

std::vector<std::string> tool_result_ids_except(std::span<const ai::ChatMessage> history,
                                                std::span<const std::string> except)
{
    const std::unordered_set<std::string_view> skipped(except.begin(), except.end());
    std::vector<std::string> ids;
    for (const ai::ChatMessage& message : history)
        for (const ai::ContentBlock& block : message.blocks)
            if (const auto* result = std::get_if<ai::ToolResultBlock>(&block); result && !skipped.contains(result->tool_use_id))
                ids.push_back(result->tool_use_id);
    return ids;
}

std::vector<FoldPosition> fold_clearable_results(std::span<const ai::ChatMessage> history)
{
    // One reading finds the task calls and the results; a result of a task call is dropped after.
    std::unordered_set<std::string_view> task_ids;
    // Filled in message order, then block order. fold_plan_compute depends on that order when it
    // cuts the list at an index.
    std::vector<FoldPosition> positions;
    for (size_t m = 0; m < history.size(); ++m)
        for (size_t b = 0; b < history[m].blocks.size(); ++b) {
            const ai::ContentBlock& block = history[m].blocks[b];
            if (std::holds_alternative<ai::ToolResultBlock>(block))
                positions.push_back({m, b});
            else if (const auto* call = std::get_if<ai::ToolUseBlock>(&block); call && call->name == FOLD_TASK_TOOL)
                task_ids.insert(call->id);
        }
    if (!task_ids.empty())
        std::erase_if(positions, [&](FoldPosition at) {
            // Looking up the result type without a check is sound here, since nothing but results
            // was pushed.
            return task_ids.contains(std::get<ai::ToolResultBlock>(block_at(history, at)).tool_use_id);
        });
    return positions;
}

std::vector<FoldPosition> fold_select_shortenings(std::span<const ai::ChatMessage> history,
                                                  std::span<const FoldPosition> candidates, size_t keep, size_t start)
{
    std::unordered_map<std::string_view, bool> entries; // tool use id -> the result is an error
    entries.reserve(candidates.size());
    for (FoldPosition at : candidates)
        if (const auto* result = std::get_if<ai::ToolResultBlock>(&block_at(history, at)))
            entries.emplace(result->tool_use_id, result->is_error);

    std::unordered_map<std::string_view, ResultSeen> results;
    bool results_known = false;
    // Stays empty when there is no such message; the comparison below then differs for every index
    // and protects none.
    const std::optional<size_t> real_user = last_real_user_message(history);

    // Past `keep` only a call whose result is a candidate can be chosen: with no candidates the
    // reading ends there.
    const size_t end = entries.empty() ? std::min(keep, history.size()) : history.size();
    std::vector<FoldPosition> selected;
    for (size_t i = start; i < end; ++i) {
        // The first message and the latest real user message keep their texts, as does everything
        // from `keep` on.
        const bool cut_texts = i < keep && i != 0 && i != real_user;
        const std::vector<ai::ContentBlock>& blocks = history[i].blocks;
        for (size_t b = 0; b < blocks.size(); ++b) {
            const ai::ContentBlock& block = blocks[b];
            if (const auto* text = std::get_if<ai::TextBlock>(&block)) {
                if (cut_texts && text->text.size() >= CUT_FROM_BYTES && !text_kept_whole(text->text))
                    selected.push_back({i, b});
            } else if (const auto* image = std::get_if<ai::ImageBlock>(&block)) {
                // An image whose bytes are already gone offers nothing more to save.
                if (image->bytes && i < keep)
                    selected.push_back({i, b});
            } else if (const auto* call = std::get_if<ai::ToolUseBlock>(&block)) {
                const auto entry = entries.find(call->id);
                if (entry == entries.end()) {
                    // Of the calls whose result is not a candidate, only task calls before `keep`
                    // may shrink. Their results are not clearable, so they cannot get here by the
                    // usual way.
                    if (call->name == FOLD_TASK_TOOL && i < keep && shrinks_at(*call, FOLD_LEVEL_OLD))
                        selected.push_back({i, b});
                    continue;
                }
                // A failed write or message keeps its full arguments until a later call of the
                // same tool has succeeded, since the text may exist nowhere else in the history.
                if (entry->second && (call->name == "write" || call->name == "send_message")) {
                    // Built at the first failed call that needs it and then reused, so a history
                    // without one is spared the extra reading.
                    if (!results_known) {
                        for (size_t m = 0; m < history.size(); ++m)
                            for (const ai::ContentBlock& other : history[m].blocks)
                                if (const auto* result = std::get_if<ai::ToolResultBlock>(&other))
                                    results.try_emplace(result->tool_use_id, ResultSeen{m, result->is_error});
                        results_known = true;
                    }
                    if (!tool_succeeded_later(history, i, call->name, results))
                        continue;
                }
                if (shrinks_at(*call, FOLD_LEVEL_OLD))
                    selected.push_back({i, b});
            }
        }
    }
    return selected;
}

// Returns a shortened copy and leaves the original alone, which lets the plan measure the saving
// before anything changes. Blocks of other types come back as they are.
ai::ContentBlock fold_shorten_block(const ai::ContentBlock& block)
{
    if (const auto* text = std::get_if<ai::TextBlock>(&block)) {
        size_t cut = std::min(text->text.size(), CUT_TO_BYTES);
        // Steps back to the start of a character: one that fills bytes 199 to 201 moves the cut
        // from 200 to 199 instead of being split.
        while (cut > 0 && !text::utf8_is_char_boundary(text->text, cut))
            --cut;
        std::string shortened = text->text.substr(0, cut);
        shortened += '\n';
        shortened += CLEARED_REST_NOTE;
        return ai::TextBlock{std::move(shortened)};
    }
    if (const auto* call = std::get_if<ai::ToolUseBlock>(&block)) {
        ai::ToolUseBlock copy = *call;
        // The same level as in the selection, so a call chosen there does shrink here.
        if (auto shrunk = fold_shrink_arguments(call->arguments, FOLD_LEVEL_OLD))
            copy.arguments = std::move(*shrunk);
        return copy;
    }
    if (const auto* image = std::get_if<ai::ImageBlock>(&block)) {
        ai::ImageBlock copy = *image;
        copy.bytes.reset();
        return copy;
    }
    return block;
}

// Returns no plan when the threshold is off or not reached, when nothing can go, or when the
// saving is too small. The first half finds how many of the oldest results may go, the second
// chooses blocks and weighs them.
std::optional<FoldPlan> fold_plan_compute(std::span<const ai::ChatMessage> history, const FoldInputs& in)
{
    const size_t n = history.size();
    if (in.threshold == 0 || in.estimate_tokens < in.threshold)
        return std::nullopt;
    const std::vector<FoldPosition> results = fold_clearable_results(history);

    // The index just after the last assistant message. Results from there on have not been
    // answered yet and must stay; without an assistant message it is 0 and nothing is cleared.
    size_t after_assistant = 0;
    for (size_t i = n; i-- > 0;)
        if (history[i].role == ai::Role::Assistant) {
            after_assistant = i + 1;
            break;
        }
    std::vector<size_t> result_messages;
    for (FoldPosition at : results)
        if (result_messages.empty() || result_messages.back() != at.message)
            result_messages.push_back(at.message);
    // The message where the last eight result messages begin. With fewer than eight it is 0, so
    // the count below is 0 and no result can go.
    const size_t kept_from = result_messages.size() >= KEEP_RESULT_MESSAGES
                                 ? result_messages[result_messages.size() - KEEP_RESULT_MESSAGES]
                                 : 0;

    // `t` counts the oldest results that may go, and the last three stay in any case.
    size_t t = results.size() >= KEEP_LAST_RESULTS ? results.size() - KEEP_LAST_RESULTS : 0;
    const auto count_before = [&](size_t bound) {
        return static_cast<size_t>(
            std::ranges::count_if(results, [&](FoldPosition at) { return at.message < bound; }));
    };
    // The strictest of the three limits wins. With ten messages of one result each, the last still
    // unanswered, they are 7, 9 and 2, so the two oldest results may go.
    t = std::min({t, count_before(after_assistant), count_before(kept_from)});

    size_t u = 0;
    size_t f = 0;
    size_t v = 0;
    // At least three results lie from `t` on when it is above 0, so indexing with it holds. At 0,
    // `keep` falls back to the start, nothing is selected and no plan comes out.
    if (t > 0) {
        u = results[t].message;
        if (u > 0) {
            // The upper end of the recent stretch, which leaves out the last two result messages
            // and anything not yet answered.
            f = result_messages.size() >= 2 ? std::min(after_assistant, result_messages[result_messages.size() - 2]) : 0;
            v = u;
            // Moves the boundary back to the earliest call answered in message `u`. If its results
            // stand in message 9 and their calls in 8, `keep` is 8, so these calls stay with their
            // results.
            for (const ai::ContentBlock& block : history[u].blocks)
                if (const auto* result = std::get_if<ai::ToolResultBlock>(&block))
                    if (auto call = call_message_below(history, u, result->tool_use_id))
                        v = std::min(v, *call);
        }
    }
    const size_t keep = std::max(in.start, v);

    std::vector<FoldPosition> candidates;
    for (size_t c = 0; c < t; ++c)
        if (results[c].message >= in.start && results[c].message < keep)
            candidates.push_back(results[c]);

    FoldPlan plan;
    plan.keep_index = keep;
    plan.blocks_to_shorten = fold_select_shortenings(history, candidates, keep, in.start);
    // Small results stay candidates, so their calls can still be shortened above, but clearing
    // them is not worth it.
    for (FoldPosition at : candidates)
        if (const auto* result = std::get_if<ai::ToolResultBlock>(&block_at(history, at));
            result && result->content.size() >= FOLD_CLEAR_FROM_BYTES)
            plan.results_to_clear.push_back(at);

    // Recent calls shrink only alongside a fold that has other work to do, and at the milder
    // level. Calls whose result is an error are left out and keep their arguments.
    if ((!plan.results_to_clear.empty() || !plan.blocks_to_shorten.empty()) && u < f) {
        std::unordered_set<std::string_view> recent;
        for (size_t m = u; m < f; ++m)
            for (const ai::ContentBlock& block : history[m].blocks)
                if (const auto* result = std::get_if<ai::ToolResultBlock>(&block); result && !result->is_error)
                    recent.insert(result->tool_use_id);
        for (size_t m = in.start; m < n; ++m)
            for (size_t b = 0; b < history[m].blocks.size(); ++b)
                if (const auto* call = std::get_if<ai::ToolUseBlock>(&history[m].blocks[b]);
                    call && recent.contains(call->id) && shrinks_at(*call, FOLD_LEVEL_RECENT))
                    plan.calls_to_shrink.push_back({m, b});
    }

    // Counts bytes until the division by 4 below, which takes four bytes for one token.
    uint64_t saved = 0;
    for (FoldPosition at : plan.results_to_clear)
        saved += block_size_estimate(block_at(history, at));
    for (FoldPosition at : plan.blocks_to_shorten) {
        const uint64_t before = block_size_estimate(block_at(history, at));
        // Builds the shortened block just to weigh it; a block that would grow counts as no
        // saving.
        const uint64_t after = block_size_estimate(fold_shorten_block(block_at(history, at)));
        saved += before > after ? before - after : 0;
    }
    for (FoldPosition at : plan.calls_to_shrink) {
        const auto& call = std::get<ai::ToolUseBlock>(block_at(history, at));
        if (auto shrunk = fold_shrink_arguments(call.arguments, FOLD_LEVEL_RECENT))
            saved += call.arguments.size() > shrunk->size() ? call.arguments.size() - shrunk->size() : 0;
    }
    plan.saved_tokens = saved / 4;
    // Nothing to clear or shorten: no fold, and the whole history is not weighed for the minimum.
    if (plan.results_to_clear.empty() && plan.blocks_to_shorten.empty())
        return std::nullopt;

    // Stays 0 when no basis is given, and any saving is then enough.
    uint64_t minimum = 0;
    if (in.basis != 0) {
        const uint64_t percent = std::max<uint64_t>(in.write_percent, 125);
        // The floor of 125 percent gives 11500 / 115 = 100, so the minimum equals the basis. At
        // 200 percent the ratio is 165, and a basis of 10000 asks for 16500 tokens.
        const uint64_t ratio = (percent * 100 - 1000) / 115;
        minimum = sat_mul(in.basis, ratio) / 100;
        if (n > 0) {
            const uint64_t total = history_size_estimate(history);
            // Takes the lower of the caller's estimate and a quarter of the history's bytes, so
            // that an estimate above the history's own size does not raise the bar.
            const uint64_t left_before = std::min(in.estimate_tokens, total / 4);
            const uint64_t left = left_before > plan.saved_tokens ? left_before - plan.saved_tokens : 0;
            if (left >= LARGE_LEFT_TOKENS) {
                // With 160000 tokens left, a threshold of 150000 and a basis of 30000, the basis
                // is under a third of the threshold, so the share is 40000. At a ratio of 100 the
                // minimum rises from 30000 to 40000.
                const uint64_t share = in.basis < in.threshold / 3 ? left / 4 : left / 2;
                minimum = std::max(minimum, sat_mul(share, ratio) / 100);
            }
        }
    }
    if (plan.saved_tokens < minimum)
        return std::nullopt;
    return plan;
}

// A plan passed in is applied without being weighed again; the history must not have changed since
// it was made.
HistoryFoldOutcome fold_history_for_request(std::vector<ai::ChatMessage>& history, const FoldInputs& in,
                                            const FoldPlan* planned)
{
    std::optional<FoldPlan> computed;
    if (!planned) {
        computed = fold_plan_compute(history, in);
        if (!computed)
            return {0, 0, 0, in.start};
    }
    const FoldPlan& plan = planned ? *planned : *computed;
    // Used to count a call and its result as one: with three results cleared, two of their calls
    // shortened and one other call shortened, the total is 4.
    std::unordered_set<std::string> cleared_ids;
    for (FoldPosition at : plan.results_to_clear)
        if (const auto* result = std::get_if<ai::ToolResultBlock>(&block_at(history, at)))
            cleared_ids.insert(result->tool_use_id);
    uint64_t touched = 0;
    const auto count_touched = [&](std::span<const FoldPosition> positions) {
        for (FoldPosition at : positions)
            if (const auto* call = std::get_if<ai::ToolUseBlock>(&block_at(history, at)); call && !cleared_ids.contains(call->id))
                ++touched;
    };
    count_touched(plan.blocks_to_shorten);
    count_touched(plan.calls_to_shrink);

    // The exact placeholder text matters, because fold_cleared_calls recognises a cleared result
    // by comparing with it.
    for (FoldPosition at : plan.results_to_clear)
        if (auto* result = std::get_if<ai::ToolResultBlock>(&history[at.message].blocks[at.block]))
            result->content = CLEARED_RESULT_TEXT;
    for (FoldPosition at : plan.blocks_to_shorten) {
        ai::ContentBlock& block = history[at.message].blocks[at.block];
        // The new block is complete before the assignment, so reading and replacing the same block
        // does not clash.
        block = fold_shorten_block(block);
    }
    for (FoldPosition at : plan.calls_to_shrink)
        if (auto* call = std::get_if<ai::ToolUseBlock>(&history[at.message].blocks[at.block]))
            if (auto shrunk = fold_shrink_arguments(call->arguments, FOLD_LEVEL_RECENT))
                call->arguments = std::move(*shrunk);

    // Must come after the three loops above, since it removes blocks and would leave the plan's
    // positions pointing at others. It also takes out pairs that an earlier fold had cleared
    // within the range.
    const uint64_t removed = fold_cleared_calls(history, in.start, plan.keep_index);
    const uint64_t cleared = plan.results_to_clear.size();
    return {cleared, plan.saved_tokens + removed / 4, touched + cleared, plan.keep_index};
}

uint64_t thinking_strip_range(std::vector<ai::ChatMessage>& history, std::string_view producer, size_t start,
                              size_t end, bool keep_calls)
{
    // The end is clamped first and the start against it, so a range past the history or turned
    // around becomes empty.
    end = std::min(end, history.size());
    start = std::min(start, end);
    uint64_t removed = 0;
    const auto producers = [&](const ai::ContentBlock& block) {
        const auto* thinking = std::get_if<ai::ThinkingBlock>(&block);
        return thinking && thinking->provider == producer;
    };
    for (size_t m = start; m < end; ++m) {
        std::vector<ai::ContentBlock>& blocks = history[m].blocks;
        // A message made up of nothing but this producer's thinking is left alone, because
        // stripping it would leave it without blocks.
        if (blocks.empty() || std::ranges::all_of(blocks, producers))
            continue;
        // With `keep_calls`, a message holding a tool call keeps its thinking too.
        if (keep_calls && std::ranges::any_of(blocks, [](const ai::ContentBlock& b) {
                return std::holds_alternative<ai::ToolUseBlock>(b);
            }))
            continue;
        std::erase_if(blocks, [&](const ai::ContentBlock& block) {
            if (!producers(block))
                return false;
            const auto& thinking = std::get<ai::ThinkingBlock>(block);
            // Signatures count as well as the text, so the returned number is bytes of both.
            removed += thinking.text.size() + thinking.signature.size();
            return true;
        });
    }
    return removed;
}

} // namespace quarnel::agent
