// agent/history_scans.cpp: the kept finds of the per-turn history scans.
#include "agent/history_scans.h"

#include "platform/error.h"

#include <algorithm>
#include <variant>

namespace quarnel::agent {

bool attachment_holds_bytes(const ai::ContentBlock& block)
{
    if (const auto* image = std::get_if<ai::ImageBlock>(&block))
        return static_cast<bool>(image->bytes);
    if (const auto* document = std::get_if<ai::DocumentBlock>(&block))
        return static_cast<bool>(document->bytes);
    return false;
}

size_t history_scan_from(const ConversationHistory& history, HistoryMark mark, size_t messages)
{
    const size_t last = messages == 0 ? 0 : messages - 1;
    return std::min({history.changed_from(mark), last, history.size()});
}

std::vector<AttachmentAt> attachments_with_bytes(std::span<const ai::ChatMessage> messages, size_t from)
{
    std::vector<AttachmentAt> found;
    for (size_t m = from; m < messages.size(); ++m)
        for (size_t b = 0; b < messages[m].blocks.size(); ++b)
            if (attachment_holds_bytes(messages[m].blocks[b]))
                found.push_back({m, b});
    return found;
}

void message_scan_refresh(ConversationHistory& history, PersonWordsScan& scan, HistoryReader reader,
                          bool (*holds)(const ai::ChatMessage&))
{
    const ConversationHistory& read = history;
    size_t from = history_scan_from(read, scan.mark, scan.messages);
    if (from < scan.counted_below) {
        // A change reached what is only counted: read again from the start.
        scan.counted_below = 0;
        scan.counted = 0;
        scan.first_counted = false;
        scan.at.clear();
        from = 0;
    }
    while (!scan.at.empty() && scan.at.back() >= from)
        scan.at.pop_back();
    for (size_t i = from; i < read.size(); ++i)
        if (holds(read[i]))
            scan.at.push_back(i);
    scan.messages = read.size();
    scan.mark = history.mark(reader);
}

void message_scan_seed(ConversationHistory& history, PersonWordsScan& scan, HistoryReader reader,
                       bool (*holds)(const ai::ChatMessage&), size_t found, bool first)
{
    const ConversationHistory& read = history;
    scan.at.clear();
    scan.counted_below = 0;
    scan.counted = 0;
    scan.first_counted = false;
    if (!read.empty()) {
        // The newest message is left to the next refresh, which reads it again.
        const bool newest = holds(read.back());
        scan.counted_below = read.size() - 1;
        scan.counted = found - std::min<size_t>(found, newest ? 1 : 0);
        scan.first_counted = first && read.size() > 1;
    }
    scan.messages = read.size();
    scan.mark = history.mark(reader);
}

void attachment_scan_seed_none(ConversationHistory& history, AttachmentScan& scan, HistoryReader reader)
{
    scan.at.clear();
    scan.messages = history.size();
    scan.mark = history.mark(reader);
}

void attachment_scan_refresh(const ConversationHistory& history, AttachmentScan& scan)
{
    const size_t from = history_scan_from(history, scan.mark, scan.messages);
    while (!scan.at.empty() && scan.at.back().message >= from)
        scan.at.pop_back();
    const std::vector<AttachmentAt> added = attachments_with_bytes(history.messages(), from);
    scan.at.insert(scan.at.end(), added.begin(), added.end());
    scan.messages = history.size();
#ifdef QUARNEL_HISTORY_SCAN_CHECK
    // Every test run checks the kept finds against a whole scan.
    if (scan.at != attachments_with_bytes(history.messages()))
        fatal("the kept attachment scan differs from a whole scan of the history: a message changed without a "
              "record");
#endif
}

void attachment_scan_keep(ConversationHistory& history, AttachmentScan& scan, HistoryReader reader)
{
    const ConversationHistory& read = history;
    std::erase_if(scan.at, [&](const AttachmentAt& at) {
        return at.message >= read.size() || at.block >= read[at.message].blocks.size()
               || !attachment_holds_bytes(read[at.message].blocks[at.block]);
    });
    scan.messages = history.size();
    scan.mark = history.mark(reader);
}

} // namespace quarnel::agent
