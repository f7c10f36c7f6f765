// agent/history_scans.h: what the per-turn scans of the history found, kept with a mark of their
// own, so each next scan reads only the messages added or touched since; the agent's thread only.
#pragma once

#include "agent/conversation_history.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quarnel::agent {

// One attachment block's place in the history.
struct AttachmentAt {
    size_t message = 0;
    size_t block = 0;
    bool operator==(const AttachmentAt&) const = default;
};

// The attachments holding bytes, in history order, as of `messages` messages and `mark`.
struct AttachmentScan {
    HistoryMark mark;
    size_t messages = 0;
    std::vector<AttachmentAt> at;
};

// The messages holding the person's words, in history order, as of `messages` and `mark`: those
// below `counted_below` only counted (`counted`, and whether the first message is one of them), as
// a resumed history's kept counts give them; those from there on listed in `at`.
struct PersonWordsScan {
    HistoryMark mark;
    size_t messages = 0;
    std::vector<size_t> at;
    size_t counted_below = 0;
    size_t counted = 0;
    bool first_counted = false;

    size_t found() const { return counted + at.size(); }
    // Whether the history's first message is among them.
    bool first_found() const { return counted_below != 0 ? first_counted : !at.empty() && at.front() == 0; }
};

// The size estimate of the history (`history_size_estimate`) and its tool results as of `messages`
// messages and `mark`: `below_last` weighs the messages before the last of them, which the next
// estimate reads again, and `results_below_last` counts their results; `results` counts them all.
struct HistorySizeScan {
    HistoryMark mark;
    size_t messages = 0;
    uint64_t below_last = 0;
    size_t results_below_last = 0;
    size_t results = 0;
};

// What a request body's writer reads of the history before it writes: the room its messages take
// (`message_body_bytes`) and their blank text blocks, which it drops.
struct HistoryBodyReading {
    uint64_t bytes = 0;
    uint64_t blank_texts = 0;
    bool operator==(const HistoryBodyReading&) const = default;
};

// The same as of `messages` messages and `mark`, kept for the messages before the last of them,
// which the next refresh reads again.
struct BodyTextScan {
    HistoryMark mark;
    size_t messages = 0;
    HistoryBodyReading below_last;
};

struct HistoryScans {
    PersonWordsScan person_clock;
    // The person's turns the memory step ages its shown facts by.
    PersonWordsScan person_turns;
    AttachmentScan descriptions;
    AttachmentScan weight;
};

// The first message a scan kept at `mark` over `messages` messages must read again: the lowest one
// touched since, and at most its last one (a reference to the newest message may outlive a mark).
size_t history_scan_from(const ConversationHistory& history, HistoryMark mark, size_t messages);

// Brings `scan` to the messages of the whole history that `holds` takes, reading only the
// messages from `history_scan_from` on (all of them when that is below what is only counted), and
// marks the history for `reader`.
void message_scan_refresh(ConversationHistory& history, PersonWordsScan& scan, HistoryReader reader,
                          bool (*holds)(const ai::ChatMessage&));

// Starts `scan` on a history just installed from `found` of its messages that `holds` takes
// (`first`: its first message is one of them), and marks the history for `reader`: the next
// refresh reads only its newest message and what follows.
void message_scan_seed(ConversationHistory& history, PersonWordsScan& scan, HistoryReader reader,
                       bool (*holds)(const ai::ChatMessage&), size_t found, bool first);
// Starts `scan` on a history just installed that holds no attachment bytes, and marks the
// history for `reader`.
void attachment_scan_seed_none(ConversationHistory& history, AttachmentScan& scan, HistoryReader reader);

// The size estimate of the whole history, reading only the messages from `history_scan_from` on
// (every one when a change reached below the last one counted), with `scan.results` brought up to
// date, and marks the history for it. A test build compares both with a whole reading and stops
// on a difference.
uint64_t history_size_refresh(ConversationHistory& history, HistorySizeScan& scan);
// The same in tokens, as `history_token_estimate`.
uint64_t history_tokens_refresh(ConversationHistory& history, HistorySizeScan& scan);
// The tool results among the blocks.
size_t tool_results_in(std::span<const ai::ContentBlock> blocks);

// Starts `scan` on a history just installed whose messages but the last weigh `below_last` and
// hold `results_below_last` tool results, and marks the history for it: the next refresh reads
// only its newest message and what follows.
void history_size_seed(ConversationHistory& history, HistorySizeScan& scan, uint64_t below_last,
                       size_t results_below_last);

// What a body's writer reads of the whole history, reading only the messages from
// `history_scan_from` on (every one when a change reached below the last one counted), and marks
// the history for it. A test build compares it with a whole reading and stops on a difference.
HistoryBodyReading history_body_refresh(ConversationHistory& history, BodyTextScan& scan);

// Starts `scan` on a history just installed whose messages but the last read as `below_last`, and
// marks the history for it: the next refresh reads only its newest message and what follows.
void history_body_seed(ConversationHistory& history, BodyTextScan& scan, HistoryBodyReading below_last);

// Whether the block is an attachment that holds its bytes.
bool attachment_holds_bytes(const ai::ContentBlock& block);

// The attachments holding bytes among the messages from `from` on, in history order.
std::vector<AttachmentAt> attachments_with_bytes(std::span<const ai::ChatMessage> messages, size_t from = 0);

// Brings `scan.at` to the attachments holding bytes of the whole history, reading only the messages
// from `history_scan_from` on. A test build compares it with a whole scan and stops on a difference.
void attachment_scan_refresh(const ConversationHistory& history, AttachmentScan& scan);

// After a pass that may have released the bytes of some of `scan.at`: keeps those that still hold
// bytes and marks the history for `reader`.
void attachment_scan_keep(ConversationHistory& history, AttachmentScan& scan, HistoryReader reader);

} // namespace quarnel::agent
