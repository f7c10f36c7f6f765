// keys/commands/copy_command.h: `/copy`: the model's latest reply, or one of its fenced code
// blocks, to the clipboard. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/fwd.h"
#include "app/clipboard_paste.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// The fenced code blocks of a text in order: a fence is a line whose first non-blank characters
// are three or more backticks or tildes; a block closes at a fence of the same character, at
// least as long, with nothing but white space after it. A block open at the end counts when it
// holds text. Blank lines before a block's first text are dropped.
std::vector<std::string> fenced_code_blocks(std::string_view text);

// The program a copy goes through: wl-copy under Wayland, else `xclip -selection clipboard`, else
// `xsel -b` under X, the first found on `path_value`. None: the terminal's own clipboard (OSC 52),
// which also reaches a terminal over ssh, where no display is set.
std::optional<app::ClipboardCandidate> copy_program_choose(const std::optional<std::string>& wayland_display,
                                                          const std::optional<std::string>& display,
                                                          std::string_view path_value);

// `/copy`, `/copy last`, `/copy code [N]`: a copy outcome with the text and its notice, or a
// refusal through the command's reply.
KeyOutcome slash_copy(app::AppState& state, std::string_view words);

} // namespace quarnel::keys
