// render/transcript_log.h: the output log, the session's readable record of its transcript as
// plain-text items by kind. The transcript sheet shows and searches it; copying, recaps and the
// session's first message read from it. UI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace quarnel::render {

enum class TranscriptItemKind : uint8_t {
    Prompt = 0,
    Thinking = 1,
    Answer = 2,
    ToolCall = 3,
    ToolOutput = 4,
    ToolError = 5,
    Diff = 6,
    StopNotice = 7,
    LetterIn = 8,
    LetterOut = 9,
    SideResult = 10,
};

struct TranscriptItem {
    TranscriptItemKind kind = TranscriptItemKind::Prompt;
    std::string text; // plain, terminal-safe, lines joined by one line feed, never blank
};

inline constexpr size_t TRANSCRIPT_ITEM_MAX_BYTES = 65'536;
inline constexpr size_t TRANSCRIPT_LOG_MAX_BYTES = 8'388'608;
inline constexpr std::string_view TRANSCRIPT_ITEM_CUT_NOTE = "\n\u2026 cut here: the rest was not kept";

struct TranscriptLog {
    std::deque<TranscriptItem> items; // oldest first
    size_t total_bytes = 0;
    // Raised once per push and once per clear: readers that show the log incrementally compare it.
    uint64_t pushed = 0;
};

// Stores the text as one item: trailing white space dropped (nothing stored when blank), cut at
// 64 KiB with a note, carriage returns at line ends dropped, unsafe characters replaced; the oldest
// items go while the log holds more than 8 MiB.
void output_log_push(TranscriptLog& log, TranscriptItemKind kind, std::string_view text);
void output_log_clear(TranscriptLog& log);
// The last line of the newest item that holds any text; empty when there is none.
std::string_view output_log_last_line(const TranscriptLog& log);

} // namespace quarnel::render
