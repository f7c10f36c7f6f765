// agent/agy/input.h: what a delegated agy conversation has delivered (its transcript) and how one
// Anthropic-dialect request body is read against it: only the newest user message when the
// request continues the conversation, else the newest message with the earlier ones as a history
// text; what cannot travel as text is refused. Pure, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/agy/errors.h"

namespace quarnel::agent::agy {

struct AgyTranscript {
    std::vector<std::vector<std::string>> messages; // user, assistant, user, ...
    std::optional<std::string> model;
    std::optional<std::string> effort;
    size_t skip = 0;
    bool last_only = false;
    bool continuing = false;
};

enum class AgyInputKind : uint8_t { Continue = 0, Restart = 1 };

struct AgyTurnInput {
    AgyInputKind kind = AgyInputKind::Continue;
    size_t position = 0;
    std::string model;
    std::vector<std::string> system;
    std::vector<std::string> message;
    std::optional<std::string> effort;
    std::optional<std::string> history;
    bool new_conversation = false;
};

// Same model, another effort: the caller reads again against an empty transcript.
struct AgyEffortChanged {};

using AgyInputResult = std::variant<AgyTurnInput, AgyFailure, AgyEffortChanged>;

AgyInputResult agy_turn_input_read(std::string_view body, const AgyTranscript& transcript);

// The request's model and effort, read quickly (every other member skipped); none when the body
// cannot be read so or its model would not pass.
struct AgyModelEffort {
    std::string model;
    std::optional<std::string> effort;
};
std::optional<AgyModelEffort> agy_request_model_read(std::string_view body);

// The model passes unchanged, or ModelNotFound.
std::optional<AgyFailure> agy_model_name_check(const std::optional<std::string>& model);

// The content of the turn's input record: system texts (new conversation only), history, message.
std::string agy_input_content(const AgyTurnInput& input);

// The input record line: {"event":"user","message":{"content":...}} and a line feed.
std::string agy_input_record(std::string_view content);

// The answer without its follow-up blocks (and the line feed before each), trailing line ends
// trimmed.
std::string agy_strip_follow_ups(std::string_view answer);

// Records a good turn.
void agy_transcript_append(AgyTranscript& transcript, const AgyTurnInput& input, std::string_view answer);

} // namespace quarnel::agent::agy
