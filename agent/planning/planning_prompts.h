// agent/planning/planning_prompts.h: what the planning worker sends the model: the system prompts
// of its four side requests (next message, commit message, pull-request text, terminal title),
// the prefill of a prediction, the tagged input of predictions and titles and the input of commit
// and pull-request requests. Every text is English whatever the UI language. Pure, any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quarnel::agent {

extern const std::string_view NEXT_MESSAGE_PROMPT;
extern const std::string_view COMMIT_PROMPT;
extern const std::string_view PULL_REQUEST_PROMPT;
extern const std::string_view TITLE_PROMPT;

// The prefill of a prediction on the prefill way is this followed by the typed text.
inline constexpr std::string_view PREDICTION_PREFILL_HEAD = "Next message: ";

// The user prompt of predictions and titles: the aim (800 bytes), the last 12 earlier messages
// (600 bytes each), the last task (1800 bytes), the recent turns (their last 3000 bytes), each in
// its tagged block when not empty, and always the typed text, untrimmed, in "<typed>…</typed>".
std::string suggest_input_build(std::string_view typed, std::span<const std::string> earlier, std::string_view recent,
                                std::string_view aim, std::string_view last_task);

// The input of a commit or pull-request request: the aim (800 bytes), the last task (1800 bytes,
// its closing tag escaped) and the recent turns (their last 3000 bytes), each blocked only when not
// blank, then the material unchanged with no tag around it.
std::string commit_input_build(std::string_view aim, std::string_view last_task, std::string_view recent,
                               std::string_view material);

} // namespace quarnel::agent
