#include "agent/conversation_switch.h"

#include "agent/agent_session.h"
#include "agent/harness_notes.h"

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
    ParkedConversation parked;
    parked.fold = std::exchange(scratch.assembly.fold, RequestFoldBook{});
    parked.cache = std::exchange(scratch.assembly.cache, PromptCacheClock{});
    parked.cache_break = std::exchange(scratch.assembly.cache_break, CacheBreakTracking{});
    parked.previous_fingerprint = std::exchange(scratch.assembly.previous_fingerprint, std::nullopt);
    parked.last_input_tokens = std::exchange(scratch.assembly.last_input_tokens, std::nullopt);
    parked.request = std::exchange(agent.request, AgentRequestState{});
    return parked;
}

void conversation_restore(AgentState& agent, ParkedConversation parked)
{
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    scratch.assembly.fold = std::move(parked.fold);
    scratch.assembly.cache = std::move(parked.cache);
    scratch.assembly.cache_break = std::move(parked.cache_break);
    scratch.assembly.previous_fingerprint = parked.previous_fingerprint;
    scratch.assembly.last_input_tokens = parked.last_input_tokens;
    agent.request = std::move(parked.request);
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
    // An effort change asked for in one conversation is not carried into the other.
    scratch.run.turn_record.pending_effort.reset();
    ConversationSlots& slots = scratch.conversations;
    if (!slots.current_key.empty() && slots.current_key != key)
        slots.parked.insert_or_assign(slots.current_key, conversation_take(agent));

    std::vector<ai::ChatMessage> previous = std::exchange(agent.history, std::move(history));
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
    scratch.assembly.fold.keep_index = folded;
    scratch.assembly.fold.previous_keep = folded;
    scratch.assembly.cache_invalidated = true;
    return previous;
}

} // namespace quarnel::agent
