// agent/history_scans.cpp: the kept finds of the per-turn history scans.
#include "agent/history_scans.h"

#include "agent/context/history_size.h"
#include "ai/usage.h"
#include "platform/error.h"

#include <algorithm>
#include <variant>

namespace quarnel::agent {

bool attachment_holds_bytes(const ai::ContentBlock& block)
{
    // Bytes that were released test false, so the block may stay in its message and still drop out
    // of the finds.
    if (const auto* image = std::get_if<ai::ImageBlock>(&block))
        return static_cast<bool>(image->bytes);
    if (const auto* document = std::get_if<ai::DocumentBlock>(&block))
        return static_cast<bool>(document->bytes);
    return false;
}

size_t history_scan_from(const ConversationHistory& history, HistoryMark mark, size_t messages)
{
    // The last counted message is read again even when nothing was touched: with 5 messages kept,
    // `last` is 4 and the scan restarts at index 4 at the latest.
    const size_t last = messages == 0 ? 0 : messages - 1;
    // The history's own size bounds the result too, for a history that has become shorter than the
    // scan remembers.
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
    // Reading goes through a const reference; the mutable history is needed only to take the mark
    // at the end.
    const ConversationHistory& read = history;
    size_t from = history_scan_from(read, scan.mark, scan.messages);
    if (from < scan.counted_below) {
        // A change reached what is only counted: read again from the start.
        scan.counted_below = 0;
        // No positions are kept for the counted messages, so there is no telling how many of them
        // lie at or above `from`; the count can only be dropped whole, where `at` can be trimmed.
        scan.counted = 0;
        scan.first_counted = false;
        scan.at.clear();
        from = 0;
    }
    // `at` ascends, so popping from its back removes just the finds the loop below tests again.
    // With `at` holding 0, 3 and 4 and `from` at 4, the 4 goes and comes back only if that message
    // still qualifies; without this it would be listed twice.
    while (!scan.at.empty() && scan.at.back() >= from)
        scan.at.pop_back();
    for (size_t i = from; i < read.size(); ++i)
        if (holds(read[i]))
            scan.at.push_back(i);
    // The count and the mark must describe the same reading, since history_scan_from combines the
    // two.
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
        // With 10 messages, 3 found and the newest among them, 9 messages become counted only,
        // with a count of 2. The next refresh starts at index 9, which is not below
        // `counted_below`, lists that message in `at`, and found() is 3 again.
        scan.counted_below = read.size() - 1;
        // The subtraction is bounded by `found` itself, so a count of 0 stays 0 instead of
        // wrapping round.
        scan.counted = found - std::min<size_t>(found, newest ? 1 : 0);
        // A lone message is also the newest: `counted_below` is then 0, and first_found() looks
        // for it in `at` once the refresh has read it.
        scan.first_counted = first && read.size() > 1;
    }
    scan.messages = read.size();
    scan.mark = history.mark(reader);
}

uint64_t history_size_refresh(ConversationHistory& history, HistorySizeScan& scan)
{
    const ConversationHistory& read = history;
    const size_t count = read.size();
    // When 5 kept messages have grown to 7 with nothing older touched, `from` is 4 and matches the
    // kept 5 below. The loop then adds messages 4 and 5 to the kept sum, and message 6 goes only
    // into the total.
    size_t from = history_scan_from(read, scan.mark, scan.messages);
    uint64_t below = scan.below_last;
    size_t results = scan.results_below_last;
    // What was counted below the last message stands only when nothing below it changed and
    // nothing was taken away; else the whole history is read again.
    if (from + 1 != scan.messages || count < scan.messages) {
        // The kept sum has no parts for single messages, so the old weight of a changed one cannot
        // be taken out of it.
        from = 0;
        below = 0;
        results = 0;
    }
    for (size_t i = from; i + 1 < count; ++i) {
        below = ai::saturating_add(below, message_size_estimate(read[i]));
        results += tool_results_in(read[i].blocks);
    }
    // The last message is weighed into the total but not into `below_last`; if it were kept there,
    // the next refresh, which reads it again, would count it twice.
    const uint64_t total = count == 0 ? 0 : ai::saturating_add(below, message_size_estimate(read[count - 1]));
    scan.below_last = count == 0 ? 0 : below;
    scan.results_below_last = count == 0 ? 0 : results;
    scan.results = count == 0 ? 0 : results + tool_results_in(read[count - 1].blocks);
    scan.messages = count;
    scan.mark = history.mark(HistoryReader::SizeEstimate);
#ifdef QUARNEL_HISTORY_SCAN_CHECK
    // Every test run checks the kept estimate and count against a whole reading.
    size_t whole_results = 0;
    for (const ai::ChatMessage& message : read)
        whole_results += tool_results_in(message.blocks);
    if (total != history_size_estimate(read.messages()) || scan.results != whole_results)
        fatal("the kept size estimate differs from a whole estimate of the history: a message changed without a "
              "record");
#endif
    return total;
}

size_t tool_results_in(std::span<const ai::ContentBlock> blocks)
{
    return static_cast<size_t>(std::ranges::count_if(
        blocks, [](const ai::ContentBlock& block) { return std::holds_alternative<ai::ToolResultBlock>(block); }));
}

uint64_t history_tokens_refresh(ConversationHistory& history, HistorySizeScan& scan)
{
    // Four units of the size estimate make one token, rounded down: 4003 gives 1000.
    return history_size_refresh(history, scan) / 4;
}

void history_size_seed(ConversationHistory& history, HistorySizeScan& scan, uint64_t below_last,
                       size_t results_below_last)
{
    const ConversationHistory& read = history;
    scan.below_last = read.empty() ? 0 : below_last;
    scan.results_below_last = read.empty() ? 0 : results_below_last;
    // The newest message's results are counted at once, so `results` is complete before the first
    // refresh, while its weight waits for that refresh.
    scan.results = read.empty() ? 0 : results_below_last + tool_results_in(read.back().blocks);
    scan.messages = read.size();
    scan.mark = history.mark(HistoryReader::SizeEstimate);
}

namespace {

HistoryBodyReading body_reading_of(const ai::ChatMessage& message)
{
    return {message_body_bytes(message), blank_texts_in(message.blocks)};
}

HistoryBodyReading body_reading_add(HistoryBodyReading a, HistoryBodyReading b)
{
    return {a.bytes + b.bytes, a.blank_texts + b.blank_texts};
}

} // namespace

HistoryBodyReading history_body_refresh(ConversationHistory& history, BodyTextScan& scan)
{
    const ConversationHistory& read = history;
    const size_t count = read.size();
    // With 3 messages kept and a fourth added, `from` is 2, so the loop adds only message 2 to the
    // kept reading, and message 3 is read for the total.
    size_t from = history_scan_from(read, scan.mark, scan.messages);
    HistoryBodyReading below = scan.below_last;
    // As the size scan: what was read below the last message stands only when nothing below it
    // changed and nothing was taken away.
    if (from + 1 != scan.messages || count < scan.messages) {
        from = 0;
        below = {};
    }
    for (size_t i = from; i + 1 < count; ++i)
        below = body_reading_add(below, body_reading_of(read[i]));
    // The newest message enters the returned total alone, because the next refresh starts with it.
    const HistoryBodyReading total = count == 0 ? HistoryBodyReading{} : body_reading_add(below, body_reading_of(read[count - 1]));
    scan.below_last = count == 0 ? HistoryBodyReading{} : below;
    scan.messages = count;
    scan.mark = history.mark(HistoryReader::BodyTexts);
#ifdef QUARNEL_HISTORY_SCAN_CHECK
    // Every test run checks the kept reading against a whole one.
    HistoryBodyReading whole;
    for (const ai::ChatMessage& message : read)
        whole = body_reading_add(whole, body_reading_of(message));
    if (total != whole)
        fatal("the kept reading of the history's body bytes differs from a whole reading: a message changed without "
              "a record");
#endif
    return total;
}

void history_body_seed(ConversationHistory& history, BodyTextScan& scan, HistoryBodyReading below_last)
{
    // The caller's reading must leave out the newest message, which the next refresh adds; for an
    // empty history it is ignored.
    scan.below_last = history.empty() ? HistoryBodyReading{} : below_last;
    scan.messages = history.size();
    scan.mark = history.mark(HistoryReader::BodyTexts);
}

// The whole history counts as scanned with nothing found, so the next refresh starts at the newest
// message. Bytes in an older block would go unlisted until a change at or before that message is
// recorded.
void attachment_scan_seed_none(ConversationHistory& history, AttachmentScan& scan, HistoryReader reader)
{
    scan.at.clear();
    scan.messages = history.size();
    scan.mark = history.mark(reader);
}

void attachment_scan_refresh(const ConversationHistory& history, AttachmentScan& scan)
{
    const size_t from = history_scan_from(history, scan.mark, scan.messages);
    // Finds are dropped by message, so all the blocks of a message that is read again leave
    // together and are searched afresh.
    while (!scan.at.empty() && scan.at.back().message >= from)
        scan.at.pop_back();
    const std::vector<AttachmentAt> added = attachments_with_bytes(history.messages(), from);
    scan.at.insert(scan.at.end(), added.begin(), added.end());
    // Only the count moves on here. The mark stays until attachment_scan_keep takes a new one, so
    // a refresh before that again covers everything touched since the old mark.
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
    // A find may point past the end once messages or blocks were removed, so both bounds are
    // tested before the block is looked up.
    std::erase_if(scan.at, [&](const AttachmentAt& at) {
        return at.message >= read.size() || at.block >= read[at.message].blocks.size()
               || !attachment_holds_bytes(read[at.message].blocks[at.block]);
    });
    scan.messages = history.size();
    // Taken after the pass has released bytes, so those releases do not make the next refresh read
    // their messages again.
    scan.mark = history.mark(reader);
}

} // namespace quarnel::agent
