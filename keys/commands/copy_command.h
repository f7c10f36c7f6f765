// keys/commands/copy_command.h: `/copy`: the model's latest reply, or one of its fenced code
// blocks, to the clipboard. UI thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// The fenced code blocks of a text in order: a fence is a line whose first non-blank characters
// are three or more backticks or tildes; a block closes at a fence of the same character, at
// least as long, with nothing but white space after it. A block open at the end counts when it
// holds text. Blank lines before a block's first text are dropped.
std::vector<std::string> fenced_code_blocks(std::string_view text);

// `/copy`, `/copy last`, `/copy code [N]`: a copy outcome with the text and its notice, or a
// refusal through the command's reply.
KeyOutcome slash_copy(app::AppState& state, std::string_view words);

} // namespace quarnel::keys
