// turn/call_finish.h: the last step of every tool call of a batch: turns the pending call and
// the dispatcher's outcome into the result the model reads, with the bookkeeping, the front end's
// post-call hook, the attachment, the finished-call event, the notes and the output cap. Runs on
// the agent's thread; never fails (every problem ends up in the result text).
#pragma once

#include "turn/batch_slot.h"

#include <string>

namespace quarnel::turn {

// What the caller adds to a successful result: nothing with the per-call memory recall, nothing
// at all, or a text after a blank line.
struct CallerNote {
    enum class Kind : uint8_t { Recall, None, Text };
    Kind kind = Kind::None;
    std::string text;

    static CallerNote recall() { return {Kind::Recall, {}}; }
    static CallerNote none() { return {Kind::None, {}}; }
};

// Finishes a pending slot: afterwards it holds the call's ToolResult. A slot that already holds
// a result is left alone and nothing is counted.
void tool_call_finish(BatchEnv& env, BatchSlot& slot, tools::ToolOutcome outcome, CallerNote note);

// The person's prompts in the history: user messages that are not empty, hold no tool result and
// are not only notes of folded calls.
uint64_t history_real_prompts(const std::vector<ai::ChatMessage>& history);

// Attachment limits of one message: the count and the total of bytes.
inline constexpr size_t ATTACHMENTS_MAX = 20;
inline constexpr uint64_t ATTACHMENTS_TOTAL_MAX = 12ull << 20;

// "{n} attachments — over the limit of 20 per message" or "the attachments together {size} — over
// the limit of {size} per message"; none within the limits.
std::optional<std::string> attachment_limits_check(const std::vector<ai::ContentBlock>& attachments);

// What the finished-call event tells of a result, read the same way when a resumed conversation
// is drawn again: the text up to its third line break (or the whole text without trailing line
// breaks), the number of its lines, and a failure's reason, its last non-empty line (before the
// hook text when there is one).
std::string_view call_result_head(std::string_view text);
uint32_t call_result_line_count(std::string_view text);
std::string_view call_error_reason(std::string_view text);

// The result cut to `limit` bytes (0: none) keeping the part after `body_end` (the notes) whole;
// when the notes alone reach the limit, the whole text is cut.
std::string result_cap_keep_notes(std::string text, size_t body_end, uint64_t limit);

} // namespace quarnel::turn
