// agent/answer_checks.h: the checks a final answer passes before the agent loop accepts it:
// an answer cut at the output limit is continued, a question call written as text is sent back;
// used on the agent loop's thread.
#pragma once

#include "agent/conversation_history.h"
#include "ai/content_block.h"
#include "agent/turn_records.h"

#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

inline constexpr std::string_view TEXT_LIMIT_BEFORE_ANSWER =
    "the output limit ran out before the answer began — raise the output limit or lower the effort";
inline constexpr std::string_view TEXT_LIMIT_CONTINUES =
    "the answer broke off at the output limit: the model goes on where it stopped ({} of {})";
inline constexpr std::string_view TEXT_LIMIT_AGAIN = "the answer broke off at the output limit again: say «continue» to go on";
inline constexpr std::string_view TEXT_QUESTION_AS_TEXT = "the model wrote a question call as text: asking it to call the tool";

enum class CheckOutcome : uint8_t { Pass, NextStep, End };

// Appends a user text: to the newest message when it is a user message, else as a new one.
void history_add_user_text(std::vector<ai::ChatMessage>& history, std::string_view text);
// The same on the conversation: only the newest message, or a new one, is changed.
void history_add_user_text(ConversationHistory& history, std::string_view text);

// The answer texts of a message's blocks, joined: its Text blocks and the provider items that are
// the model's own text (a Responses message, a text with citations), not search calls or thoughts.
std::string message_answer_text(const ai::ChatMessage& message);

// The answer text of the newest message when it is the assistant's.
std::string last_answer_text(const std::vector<ai::ChatMessage>& history);

// An answer cut at the output limit: continued up to three times in a row (its text gathered
// into `continuation`), else the run ends.
CheckOutcome output_limit_check(ConversationHistory& history, std::string& continuation,
                                TurnListener& listener);

// A `question` call written out as text in the last 20 lines of a Text block of the answer.
CheckOutcome question_call_check(ConversationHistory& history, bool asker_present, TurnListener& listener);

} // namespace quarnel::agent
