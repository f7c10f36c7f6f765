// keys/commands/interview_command.h: the turns of `/interview [TOPIC]` and `/enhance [AREA]`: the
// person's words behind the harness's framed instruction (a prompt template of the mode's name
// stands in for the built-in one). UI thread only.
#pragma once

#include <string_view>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

enum class InterviewMode : uint8_t { Interview, Enhance };

// `text` is what the model reads as the person's words, `argument` what they typed (for the
// echo). Refuses while a goal or an ultra cycle runs or the session is busy.
KeyOutcome interview_turn_start(app::AppState& state, std::string_view word, std::string_view text,
                                std::string_view argument, InterviewMode mode);

// `/interview` and `/enhance`: the argument, or the mode's default words in the UI language.
KeyOutcome slash_interview(app::AppState& state, std::string_view word, std::string_view argument);

} // namespace quarnel::keys
