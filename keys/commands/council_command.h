// keys/commands/council_command.h: the advice requests: `/ask QUESTION` for the advisor model and
// `/council QUESTION` for several models (the seats named with "@" before the question, else the
// settings' council and rotation lists); each makes the request's waiting item and the effect
// that hands it to the session worker. UI thread only.
#pragma once

#include "app/fwd.h"
#include "keys/key_outcomes.h"

#include <string_view>

namespace quarnel::keys {

// The action that convenes the council: numbers[0] the request id, texts[0] the question, then
// the seats. The worker turns it into its council job.
inline constexpr uint8_t OUTCOME_CONVENE_COUNCIL = 62;

// The action that asks the advisor: numbers[0] the request id; texts[0] the question, texts[1]
// the advisor's model reference.
inline constexpr uint8_t OUTCOME_ASK_ADVISOR = 78;

inline constexpr std::string_view TEXT_ASK_WHAT = "what to ask about: `/ask QUESTION`";
inline constexpr std::string_view TEXT_NO_ADVISOR = "no advisor set: `/model`, Ctrl+H on a row";
inline constexpr std::string_view TEXT_ADVISOR_AFTER_TURN = "the advisor will be asked after the turn";
inline constexpr std::string_view TEXT_COUNCIL_WHAT = "what to ask the council: `/council QUESTION`";
inline constexpr std::string_view TEXT_STILL_STOPPING = "the turn is still stopping — ask afterwards";
inline constexpr std::string_view TEXT_COUNCIL_AFTER_TURN = "the council will be convened after the turn";

// `rest`: the words after "/ask".
KeyOutcome ask_command(app::AppState& state, std::string_view rest);

// `rest`: the words after "/council".
KeyOutcome council_command(app::AppState& state, std::string_view rest);

} // namespace quarnel::keys
