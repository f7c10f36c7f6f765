// keys/commands/prompt_commands.h: the commands that turn a short request into a turn whose text
// for the model carries a framed instruction written by the program: `/pov`, `/design`,
// `/thorough` and `/boost`; `/deep` (deep_command.h), `/enhance` and `/interview`
// (interview_command.h) are routed on. UI thread only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

KeyOutcome slash_prompt_command(app::AppState& state, std::string_view word, std::string_view argument);

// The instruction's frame: "[quarnel WORD]", the body, and the closing line that says the
// program wrote it for the person's command, ending with what their own words are.
std::string command_preface(std::string_view word, std::string_view body, std::string_view words_are);

} // namespace quarnel::keys
