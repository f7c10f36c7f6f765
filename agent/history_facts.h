// agent/history_facts.h: what a history shows a use of, for the tool families offered on demand
// (ssh, gh, json_query, Linear) and for Lean, as one reading of its messages finds it. A long
// session's checkpoint keeps these facts for its messages, so a resume reads only the messages
// added since. Any thread.
#pragma once

#include "agent/run/recalled_item.h"
#include "ai/content_block.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarnel::agent {

// Raised whenever what a detector of the tool families or the Lean test reads changes: facts kept
// under another form are read again from the messages.
inline constexpr uint32_t HISTORY_FACTS_FORM = 6;

// What the opening's per-turn scans of a history would find in its messages, so that a resumed long
// history's first scans start from them instead of its first message.
struct HistoryCounts {
    uint64_t messages = 0;     // the messages counted
    uint64_t person_words = 0; // those holding the person's words (person_words_of)
    bool first_person = false; // the first message is one of them
    uint64_t person_turns = 0; // the person's turns (person_turn_of)
    bool bytes = false;        // an attachment block holds bytes
    bool addresses = false;    // a person's text may hold a web address (message_may_hold_address)
    uint64_t blank_texts = 0;  // text blocks of nothing but white space (blank_text_block)
    bool calls_to_repair = false; // a call the adoption's repair changes (message_calls_need_repair)
    // The size estimate (message_size_estimate, saturating), the tool results and the room in a
    // request body (message_body_bytes), summed over the messages.
    uint64_t weight = 0;
    uint64_t results = 0;
    uint64_t body_bytes = 0;
    // The facts its memory blocks and memory tool replies show, as the recall lists are refilled
    // from them (recall_state_note_message): each once, in the order first shown, at its highest
    // revision.
    std::vector<RecalledItem> recalls;
    bool operator==(const HistoryCounts&) const = default;
};

struct HistoryFacts {
    bool ssh = false;
    bool gh = false;
    bool json_query = false;
    bool linear = false;
    std::optional<bool> lean; // none while no Lean test is installed
    std::string goal;         // of the newest person's text that sets one; empty for none
    bool fold_note = false;   // a text is a folded-calls note
    // None when they were not counted.
    std::optional<HistoryCounts> counts;
    bool operator==(const HistoryFacts&) const = default;
};

// The facts of `messages` read as the adopted history holds them (tool calls repaired first), on
// top of `before`, the facts of the messages that come before them.
HistoryFacts history_facts_read(std::span<const ai::ChatMessage> messages, const HistoryFacts& before);
// Whether a person's text in the message could hold a web address, which always has "://".
bool message_may_hold_address(const ai::ChatMessage& message);
// The counts of `messages` on top of `counts`, those of the messages that come before them.
HistoryCounts history_counts_read(std::span<const ai::ChatMessage> messages, HistoryCounts counts);
// The facts of no message.
HistoryFacts history_facts_none();

} // namespace quarnel::agent
