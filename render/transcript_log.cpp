// render/transcript_log.cpp: the bounded output log.

#include "render/transcript_log.h"

#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::render {

void output_log_push(TranscriptLog& log, TranscriptItemKind kind, std::string_view text)
{
    // Trimmed before the size check, so trailing white space alone never causes a cut note.
    text = text::trim_unicode_white_space_end(text);
    if (text.empty())
        return;
    const bool cut = text.size() > TRANSCRIPT_ITEM_MAX_BYTES;
    // Moves the cut back to a character boundary, so no UTF-8 sequence is split.
    if (cut)
        text = text.substr(0, text::utf8_floor_boundary(text, TRANSCRIPT_ITEM_MAX_BYTES));

    TranscriptItem item{kind, {}};
    item.text.reserve(text.size() + (cut ? TRANSCRIPT_ITEM_CUT_NOTE.size() : 0));
    size_t start = 0;
    // Line feeds are split off here and put back by hand, so the sanitiser sees one line at a
    // time. After the last line `start` is size + 1, which ends the loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (start != 0)
            item.text += '\n';
        text::push_sanitized_text(line, item.text);
        start = end + 1;
    }
    if (cut)
        item.text += TRANSCRIPT_ITEM_CUT_NOTE;

    // Counts the stored text, after replacement and with the note, because eviction subtracts that
    // same size.
    log.total_bytes += item.text.size();
    ++log.pushed;
    log.items.push_back(std::move(item));
    // The newest item always stays, even one that alone is over the budget (it cannot be: 64 KiB).
    while (log.total_bytes > TRANSCRIPT_LOG_MAX_BYTES && log.items.size() > 1) {
        log.total_bytes -= log.items.front().text.size();
        log.items.pop_front();
    }
}

void output_log_clear(TranscriptLog& log)
{
    log.items.clear();
    log.total_bytes = 0;
    // Raised, not set back to zero, so that a reader comparing the counter notices the clear.
    ++log.pushed;
}

// The view points into the log's own item and is valid only until that item is evicted or cleared.
std::string_view output_log_last_line(const TranscriptLog& log)
{
    for (auto item = log.items.rbegin(); item != log.items.rend(); ++item) {
        const std::string_view text = text::trim_unicode_white_space_end(item->text);
        if (text.empty())
            continue;
        const size_t line_end = text.rfind('\n');
        return line_end == std::string_view::npos ? text : text.substr(line_end + 1);
    }
    return {};
}

} // namespace quarnel::render
