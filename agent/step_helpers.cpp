#include "agent/step_helpers.h"

#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/answer_checks.h"
#include "agent/context/history_size.h"
#include "agent/harness_notes.h"
#include "agent/history_scans.h"
#include "agent/memory_recall.h"
#include "ai/usage.h"
#include "json/reader.h"
#include "state/lang/lang.h"
#include "text/white_space.h"

#include <algorithm>
#include <limits>

namespace quarnel::agent {

namespace {

// One JSON object with only white space around it (space, tab, line feed, carriage return).
bool one_json_object(std::string_view arguments)
{
    json::JsonReader reader(arguments);
    if (reader.peek() != '{' || !json::json_skip_value(reader))
        return false;
    reader.skip_whitespace();
    return reader.at_end();
}

bool blank_arguments(std::string_view arguments)
{
    return std::ranges::all_of(arguments, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// The person's own text of a message, in place.
std::optional<std::string_view> person_text_in(const ai::ChatMessage& message)
{
    if (message.role != ai::Role::User)
        return std::nullopt;
    if (std::ranges::any_of(message.blocks,
                            [](const ai::ContentBlock& b) { return std::holds_alternative<ai::ToolResultBlock>(b); }))
        return std::nullopt;
    for (auto it = message.blocks.rbegin(); it != message.blocks.rend(); ++it) {
        const auto* text = std::get_if<ai::TextBlock>(&*it);
        if (!text)
            continue;
        const std::string_view trimmed = text::trim_unicode_white_space(text->text);
        if (trimmed.empty() || is_harness_note(trimmed))
            continue;
        if (trimmed.starts_with("<todo>") && trimmed.ends_with("</todo>"))
            continue;
        return text->text;
    }
    return std::nullopt;
}

uint64_t person_messages(std::span<const ai::ChatMessage> history)
{
    return static_cast<uint64_t>(std::ranges::count_if(
        history, [](const ai::ChatMessage& message) { return person_text_in(message).has_value(); }));
}

bool holds_call(const ai::ContentBlock& block) { return std::holds_alternative<ai::ToolUseBlock>(block); }

// What the repair of a call changes: a missing id, or arguments that are not one JSON object.
bool call_needs_repair(const ai::ContentBlock& block)
{
    const auto* call = std::get_if<ai::ToolUseBlock>(&block);
    return call && (call->id.empty() || (!blank_arguments(call->arguments) && !one_json_object(call->arguments)));
}

// The calls of message `m` (which holds one) as `history_repair_tool_calls` leaves them.
void message_calls_repair(std::vector<ai::ChatMessage>& history, size_t m)
{
    std::vector<std::string> generated;
    size_t k = 0;
    for (ai::ContentBlock& block : history[m].blocks) {
        auto* call = std::get_if<ai::ToolUseBlock>(&block);
        if (!call)
            continue;
        if (call->id.empty()) {
            call->id = "call_" + std::to_string(m) + "_" + std::to_string(k);
            generated.push_back(call->id);
        }
        if (!blank_arguments(call->arguments) && !one_json_object(call->arguments))
            call->arguments = "{}";
        ++k;
    }
    if (generated.empty() || m + 1 >= history.size())
        return;
    size_t next = 0;
    for (ai::ContentBlock& block : history[m + 1].blocks)
        if (auto* result = std::get_if<ai::ToolResultBlock>(&block);
            result && result->tool_use_id.empty() && next < generated.size())
            result->tool_use_id = generated[next++];
}

// What the history's size scan is seeded with: the messages but the last weighed (as
// `history_size_estimate` weighs them) and their tool results counted.
struct HistoryWeight {
    uint64_t below_last = 0;
    size_t results_below_last = 0;
    uint64_t body_below_last = 0; // their room in a request body (message_body_bytes)
};

// The repair of every message's calls, in the same pass that weighs the messages: a resumed
// history holds tens of thousands.
HistoryWeight history_repair_and_weigh(std::vector<ai::ChatMessage>& history)
{
    HistoryWeight weight;
    for (size_t m = 0; m < history.size(); ++m) {
        uint64_t size = 0;
        uint64_t body = MESSAGE_BODY_WORDS;
        bool call = false;
        size_t results = 0;
        for (const ai::ContentBlock& block : history[m].blocks) {
            call = call || holds_call(block);
            results += std::holds_alternative<ai::ToolResultBlock>(block) ? 1 : 0;
            // A text, nearly every block of a long history, weighs its length.
            const auto* text = std::get_if<ai::TextBlock>(&block);
            size = ai::saturating_add(size, text ? text->text.size() : block_size_estimate(block));
            body += BLOCK_BODY_WORDS + (text ? text->text.size() : block_text_bytes(block));
        }
        if (call) {
            message_calls_repair(history, m);
            size = message_size_estimate(history[m]); // a repaired call weighs differently
            body = message_body_bytes(history[m]);
        }
        if (m + 1 < history.size()) {
            weight.below_last = ai::saturating_add(weight.below_last, size);
            weight.results_below_last += results;
            weight.body_below_last += body;
        }
    }
    return weight;
}

// The same from the counts kept for these very messages, when no call of theirs needs repair: only
// the last message is read. None when the counts cannot give it (a sum that saturated).
std::optional<HistoryWeight> history_weight_from_counts(const std::vector<ai::ChatMessage>& history,
                                                        const HistoryCounts& counts)
{
    if (counts.messages != history.size() || counts.calls_to_repair || history.empty() ||
        counts.weight == std::numeric_limits<uint64_t>::max())
        return std::nullopt;
    const ai::ChatMessage& last = history.back();
    const uint64_t weight = message_size_estimate(last);
    const size_t results = tool_results_in(last.blocks);
    const uint64_t body = message_body_bytes(last);
    if (counts.weight < weight || counts.results < results || counts.body_bytes < body)
        return std::nullopt;
    return HistoryWeight{counts.weight - weight, counts.results - results, counts.body_bytes - body};
}

} // namespace

bool message_calls_need_repair(const ai::ChatMessage& message)
{
    return std::ranges::any_of(message.blocks, call_needs_repair);
}

void history_repair_tool_calls(std::vector<ai::ChatMessage>& history)
{
    for (size_t m = 0; m < history.size(); ++m)
        // Most messages of a long history hold no call: passed over without a list made for each.
        if (std::ranges::any_of(history[m].blocks, holds_call))
            message_calls_repair(history, m);
}

void agent_replace_history(AgentState& agent, std::vector<ai::ChatMessage> history)
{
    agent_replace_history(agent, std::move(history), nullptr);
}

void agent_replace_history(AgentState& agent, std::vector<ai::ChatMessage> history, const HistoryCounts* counts)
{
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    RequestAssemblyState& assembly = scratch.assembly;
    assembly.previous_interaction.reset();
    // The generation tells whoever kept something of the old history (the tool-call batch's
    // counters) that it is gone; it stays at its maximum rather than wrap to a value seen before.
    if (scratch.history_installs != std::numeric_limits<uint64_t>::max())
        ++scratch.history_installs;
    // The goal trail keeps what the old history added since its last capture.
    goal_trail_capture(assembly.goal_trail, agent.history);
    // Counts kept for these very messages that show no call to repair weigh them unread.
    const std::optional<HistoryWeight> counted = counts ? history_weight_from_counts(history, *counts) : std::nullopt;
    const HistoryWeight weight = counted ? *counted : history_repair_and_weigh(history);
    const std::optional<uint64_t> blank_texts =
        counts && counts->messages == history.size() ? std::optional(counts->blank_texts) : std::nullopt;

    std::span<const ai::ChatMessage> old_history = agent.history;
    if (assembly.history_installed && !old_history.empty())
        old_history = old_history.subspan(1);
    // The new history is counted only when the old one held the person's words: a resumed
    // session's first adoption replaces none, and its history may hold tens of thousands.
    // The new history opens with its summary, which is no message of the person's either.
    const std::span<const ai::ChatMessage> new_history =
        std::span<const ai::ChatMessage>(history).subspan(history.empty() ? 0 : 1);
    if (const uint64_t before = person_messages(old_history); before > 0)
        if (const uint64_t after = person_messages(new_history); before > after)
            assembly.fold.persons_folded_away += before - after;

    // The fold, the cache-break values and what was learned of the old history's requests start
    // afresh; the prompt cache cannot hold a prefix of a history it never saw.
    const RequestFoldBook kept_totals = assembly.fold;
    assembly.fold = RequestFoldBook{};
    assembly.fold.session_cleared = kept_totals.session_cleared;
    assembly.fold.session_saved = kept_totals.session_saved;
    assembly.fold.session_touched = kept_totals.session_touched;
    assembly.fold.persons_folded_away = kept_totals.persons_folded_away;
    assembly.cache_break = CacheBreakTracking{};
    assembly.last_input_tokens.reset();
    // The tool list starts unchanged for the new history; the rewritten history leaves the cache
    // cold all the same.
    assembly.cache.prefix_changed = false;
    assembly.keep_prefix_mark = false;
    assembly.cache.history_rewritten_a = true;
    assembly.history_installed = !history.empty();
    assembly.fold.history_changed = true;

    // The facts recalled for the old history are remembered (an equal key keeps the larger
    // score, at most 64, the oldest dropped first); the new history starts without recalls or
    // injected notes; the memory subsystem then recalls for the new history, and what it recalls
    // again is no longer only remembered.
    LoopRunState& run = scratch.run;
    for (RecalledItem& item : run.recalled) {
        const auto same = std::ranges::find_if(run.remembered_recalls, [&item](const RecalledItem& r) {
            return r.kind == item.kind && r.text == item.text;
        });
        if (same != run.remembered_recalls.end())
            same->value = std::max(same->value, item.value);
        else
            run.remembered_recalls.push_back(std::move(item));
    }
    if (run.remembered_recalls.size() > REMEMBERED_RECALLS_MAX)
        run.remembered_recalls.erase(run.remembered_recalls.begin(),
                                     run.remembered_recalls.end() - REMEMBERED_RECALLS_MAX);
    run.recalled.clear();
    assembly.memory_notes.clear();

    const size_t installed_length = history.size();
    // A memory that cannot recall leaves the new history without recalls; the remembered ones
    // wait for a later history. Counts kept for these very messages name what they show: a long
    // history's tool results are not searched again.
    const std::shared_ptr<MemoryRecallHooks> recall = memory_recall_hooks();
    const Result<void> recalled =
        counts && counts->messages == history.size()
            ? recall->recall_for_history_noted(history, run.recalled, run.remembered_recalls, counts->recalls)
            : recall->recall_for_history(history, run.recalled, run.remembered_recalls);
    if (recalled)
        std::erase_if(run.remembered_recalls, [&run](const RecalledItem& r) {
            return std::ranges::any_of(run.recalled, [&r](const RecalledItem& again) {
                return again.kind == r.kind && again.text == r.text;
            });
        });

    agent.history = std::move(history);
    history_size_seed(agent.history, assembly.size_scan, weight.below_last, weight.results_below_last);
    // With the blank texts known the body's writer starts from this pass's weights; else it reads
    // the whole history at its first body.
    const uint64_t blank_last =
        blank_texts && !agent.history.empty() ? blank_texts_in(agent.history.back().blocks) : 0;
    if (blank_texts && *blank_texts >= blank_last)
        history_body_seed(agent.history, assembly.body_scan, {weight.body_below_last, *blank_texts - blank_last});
    else
        assembly.body_scan = BodyTextScan{};
    agent_history_readings_forget(agent);
    assembly.goal_trail.mark = installed_length;
    assembly.goal_trail.second_mark = installed_length;
    // The person's message of the run is no longer where it was, so a cancelled turn cannot take
    // it out again.
    scratch.person_message_index.reset();
    scratch.taken_items.clear();
    scratch.text_shown_last = false;
}

std::optional<std::string> person_text_of_message(const ai::ChatMessage& message)
{
    if (const std::optional<std::string_view> text = person_text_in(message))
        return std::string(*text);
    return std::nullopt;
}

std::vector<ai::ToolResultBlock> interrupted_tool_results(std::span<const std::string> ids)
{
    std::vector<ai::ToolResultBlock> results;
    results.reserve(ids.size());
    for (const std::string& id : ids)
        results.push_back({id, std::string(TEXT_CALL_NOT_RUN_INTERRUPTED), true});
    return results;
}

std::string silent_twice_notice(const AgentState& agent)
{
    const AgentTurnScratch* scratch = agent.turn_scratch.get();
    uint64_t tokens = 0;
    if (scratch)
        // About four bytes of a request body make one token.
        tokens = scratch->last_request_size != 0 ? scratch->last_request_size / 4 : scratch->prompt_size;
    const uint64_t thousands = tokens / 1000 + (tokens % 1000 != 0 ? 1 : 0);
    return state::translate_filled(agent.at_terminal ? TEXT_WENT_SILENT : TEXT_WENT_SILENT_RUN,
                                   {agent.model, std::to_string(thousands)});
}

std::string skill_missing_notice(std::string_view name) { return state::translate_filled(TEXT_SKILL_MISSING, {name}); }

void history_append_user_text(AgentState& agent, std::string_view text)
{
    history_add_user_text(agent.history, text);
}

void agent_queue_note(AgentState& agent, std::string_view text)
{
    if (text::trim_ascii_white_space(text).empty())
        return;
    agent.pending_inserts.emplace_back(text);
}

std::expected<std::string, std::string> agent_text_hook_apply(
    const std::function<std::expected<std::string, std::string>(std::string_view)>& hook, std::string_view text)
{
    if (!hook)
        return std::string(text);
    return hook(text);
}

} // namespace quarnel::agent
