// agent/planning/next_step.h: the /next request: the <session-state> block, the in-session and
// standalone request texts, and the reader of the model's sectioned answer. Pure functions, any
// thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/planning/todo_step.h"
#include "ai/content_block.h"

namespace quarnel::agent {

// A follow-up prompt on offer under the last answer.
struct NextFollowUp {
    std::string text;
    bool marked = false; // the person marked it
    uint8_t stars = 0;   // star rank, 0 to 3
    bool operator==(const NextFollowUp&) const = default;
};

// What the session worker knows of the session besides its history; every list may be empty.
struct NextStepContext {
    std::optional<std::string> focus;
    std::vector<TodoStep> todo_steps;
    std::optional<std::string> goal;
    bool goal_mode = false;
    std::vector<NextFollowUp> follow_ups;
    std::vector<std::string> recent_checks;
    std::vector<std::string> edited_files;
    std::vector<std::string> jobs;
    std::vector<std::string> peers_waiting;
    std::vector<std::string> avoid_previous;
    std::vector<std::string> language_samples;
    std::string fallback_language;
    bool operator==(const NextStepContext&) const = default;
};

enum class NextMode : uint8_t { Turn = 0, Goal = 1 };
enum class NextVerdict : uint8_t { Act = 0, Wait = 1, Blocked = 2, Done = 3 };

struct NextStepAnswer {
    std::string prompt;            // ready to send; may be empty
    std::vector<std::string> why;  // at most 4
    std::optional<std::string> deferred;
    NextMode mode = NextMode::Turn;
    bool in_session = false;
    NextVerdict verdict = NextVerdict::Act;
    bool operator==(const NextStepAnswer&) const = default;
};

inline constexpr std::string_view TEXT_NEXT_EMPTY = "empty /next response";
inline constexpr std::string_view TEXT_NEXT_NO_VERDICT = "missing VERDICT in /next response";
inline constexpr std::string_view TEXT_NEXT_ACT_EMPTY = "VERDICT: act requires a non-empty PROMPT";
inline constexpr std::string_view TEXT_NEXT_CONTROL = "/next prompt contains control characters";

// The system prompt of the standalone form (no line feed at its end).
extern const std::string_view NEXT_STEP_SYSTEM_PROMPT;
// The instruction put before the <session-state> block in the standalone form.
inline constexpr std::string_view NEXT_STEP_HISTORY_INSTRUCTION =
    "Choose the single best concrete next step for this session using the history above and <session-state> below.";

// The <session-state> block; `with_role` writes the active role when one is given.
std::string session_state_block_write(std::span<const TodoStep> steps, std::optional<std::string_view> role,
                                      const NextStepContext& context, bool with_role);
// The question added after the session's own history in the in-session form.
std::string next_step_inline_request(std::span<const TodoStep> steps, const NextStepContext& context);
// The standalone form's messages: a bounded excerpt of the history (newest kept first, then put
// back in order, starting with a person's message) and the instruction with the block.
std::vector<ai::ChatMessage> next_step_history_request(std::span<const ai::ChatMessage> history,
                                                       std::span<const TodoStep> steps,
                                                       std::optional<std::string_view> role,
                                                       const NextStepContext& context);
// Adds the text to the last message when it is the person's, else as a new message of theirs.
void history_append_user_text(std::vector<ai::ChatMessage>& messages, std::string text);

// Reads the verdict word; none when it is not one.
std::optional<NextVerdict> next_verdict_parse(std::string_view text);
// Reads the model's VERDICT/MODE/PROMPT/WHY/DEFERRED answer, or says why it cannot.
std::expected<NextStepAnswer, std::string> next_step_answer_parse(std::string_view text, bool in_session);

} // namespace quarnel::agent
