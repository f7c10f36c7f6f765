#include "agent/conversation_switch.h"

#include "agent/agent_session.h"
#include "agent/harness_notes.h"
#include "agent/memory_recall.h"
#include "agent/request_buffer.h"

#include <variant>

namespace quarnel::agent {

namespace {

// The note's opening and its closing tag never overlap: a note is at least 78 bytes long.
constexpr size_t FOLD_NOTE_MIN_BYTES = 78;

bool holds_fold_note(const ai::ChatMessage& message)
{
    constexpr std::string_view CLOSE = "</note>";
    for (const ai::ContentBlock& block : message.blocks)
        if (const auto* text = std::get_if<ai::TextBlock>(&block);
            text && text->text.size() >= FOLD_NOTE_MIN_BYTES && text->text.starts_with(harness_open::FOLDED_CALLS)
            && text->text.ends_with(CLOSE))
            return true;
    return false;
}

ParkedConversation conversation_take(AgentState& agent)
{
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    RequestAssemblyState& assembly = scratch.assembly;
    ParkedConversation parked;
    // The next conversation's bodies go to the same writer.
    body_writer_keep_prefix(assembly);
    parked.fold = std::exchange(assembly.fold, RequestFoldBook{});
    parked.cache = std::exchange(assembly.cache, PromptCacheClock{});
    parked.cache_break = std::exchange(assembly.cache_break, CacheBreakTracking{});
    parked.previous_fingerprint = std::exchange(assembly.previous_fingerprint, std::nullopt);
    parked.request_fingerprint = std::exchange(assembly.request_fingerprint, std::nullopt);
    parked.last_input_tokens = std::exchange(assembly.last_input_tokens, std::nullopt);
    parked.cache_invalidated = std::exchange(assembly.cache_invalidated, false);
    parked.history_cleared = std::exchange(assembly.history_cleared, false);
    parked.cleared_items = std::exchange(assembly.cleared_items, {});
    parked.pending_cache_report = std::exchange(assembly.pending_cache_report, std::nullopt);
    parked.request = std::exchange(agent.request, AgentRequestState{});
    parked.plain_prompt = assembly.overlay.persona_suppressed;
    parked.recalled = std::exchange(scratch.run.recalled, {});
    parked.delivered = std::exchange(scratch.run.delivered, {});
    parked.memory_notes = std::exchange(assembly.memory_notes, {});
    return parked;
}

void conversation_restore(AgentState& agent, ParkedConversation parked)
{
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    RequestAssemblyState& assembly = scratch.assembly;
    assembly.fold = std::move(parked.fold);
    assembly.cache = std::move(parked.cache);
    assembly.cache_break = std::move(parked.cache_break);
    assembly.previous_fingerprint = parked.previous_fingerprint;
    assembly.request_fingerprint = parked.request_fingerprint;
    assembly.last_input_tokens = parked.last_input_tokens;
    assembly.cache_invalidated = parked.cache_invalidated;
    assembly.history_cleared = parked.history_cleared;
    assembly.cleared_items = std::move(parked.cleared_items);
    assembly.pending_cache_report = parked.pending_cache_report;
    agent.request = std::move(parked.request);
    assembly.overlay.persona_suppressed = parked.plain_prompt;
    scratch.run.recalled = std::move(parked.recalled);
    scratch.run.delivered = std::move(parked.delivered);
    assembly.memory_notes = std::move(parked.memory_notes);
}

} // namespace

size_t history_folded_prefix(const std::vector<ai::ChatMessage>& history)
{
    for (size_t i = history.size(); i-- > 0;)
        if (holds_fold_note(history[i]))
            return i + 1;
    return 0;
}

std::vector<ai::ChatMessage> agent_conversation_switch(AgentState& agent, std::vector<ai::ChatMessage> history,
                                                       std::string_view key)
{
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    RequestAssemblyState& assembly = scratch.assembly;
    // The other conversation's requests carry the opposite system prompt: the pair conversation
    // the configuration's own, the main one the prompt built from the person's duties. A parked
    // conversation takes its own value back below.
    assembly.overlay.persona_suppressed = !assembly.overlay.persona_suppressed;
    // An effort change announced to one conversation's model is not carried into the other.
    agent.observations.switches.config_update_choice = 6;
    ConversationSlots& slots = scratch.conversations;
    if (!slots.current_key.empty() && slots.current_key != key) {
        ParkedConversation parked = conversation_take(agent);
        parked.plain_prompt = !parked.plain_prompt; // the value it had before the flip
        slots.parked.insert_or_assign(slots.current_key, std::move(parked));
    }

    // The messages are moved out of the history, not copied through its view of them.
    std::vector<ai::ChatMessage> previous = std::exchange(agent.history.edit_all(), std::move(history));
    agent_history_readings_forget(agent);
    slots.current_key = std::string(key);
    if (slots.on_change)
        slots.on_change(slots.current_key);

    if (auto found = slots.parked.find(slots.current_key); found != slots.parked.end()) {
        ParkedConversation parked = std::move(found->second);
        slots.parked.erase(found);
        conversation_restore(agent, std::move(parked));
        return previous;
    }
    (void)conversation_take(agent); // a fresh start: the state left is dropped
    const size_t folded = history_folded_prefix(agent.history);
    assembly.fold.keep_index = folded;
    assembly.fold.previous_keep = folded;
    // The remembered facts go into the new history again; until the memory service exists there
    // is nothing to inject.
    (void)memory_recall_hooks()->recall_for_history(agent.history.edit_all(), scratch.run.recalled,
                                                    scratch.run.remembered_recalls);
    assembly.cache_invalidated = true;
    assembly.cache.prefix_changed = false;
    return previous;
}

} // namespace quarnel::agent
