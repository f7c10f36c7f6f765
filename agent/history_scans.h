// agent/history_scans.h: what the per-turn scans of the history found, kept with a mark of their
// own, so each next scan reads only the messages added or touched since; the agent's thread only.
#pragma once

#include "agent/conversation_history.h"

#include <cstddef>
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

// The messages holding the person's words, in history order, as of `messages` and `mark`.
struct PersonWordsScan {
    HistoryMark mark;
    size_t messages = 0;
    std::vector<size_t> at;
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

// Brings `scan.at` to the messages of the whole history that `holds` takes, reading only the
// messages from `history_scan_from` on, and marks the history for `reader`.
void message_scan_refresh(ConversationHistory& history, PersonWordsScan& scan, HistoryReader reader,
                          bool (*holds)(const ai::ChatMessage&));

// The attachments holding bytes among the messages from `from` on, in history order.
std::vector<AttachmentAt> attachments_with_bytes(std::span<const ai::ChatMessage> messages, size_t from = 0);

// Brings `scan.at` to the attachments holding bytes of the whole history, reading only the messages
// from `history_scan_from` on. A test build compares it with a whole scan and stops on a difference.
void attachment_scan_refresh(const ConversationHistory& history, AttachmentScan& scan);

// After a pass that may have released the bytes of some of `scan.at`: keeps those that still hold
// bytes and marks the history for `reader`.
void attachment_scan_keep(ConversationHistory& history, AttachmentScan& scan, HistoryReader reader);

} // namespace quarnel::agent
