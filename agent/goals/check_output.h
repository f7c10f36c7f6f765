// agent/goals/check_output.h: what the goal reads from a check step's output: whether it says
// that another session holds the build window, the kept tail, the `--wait` rewrite of the build
// tool's invocations, and the last line worth quoting. Pure functions, any thread.
#pragma once

#include "text/packed_texts.h"
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

inline constexpr auto WINDOW_HELD_PHRASES = text::pack_texts([] {
    return std::array<std::string_view, 4>{"window is held by", "builds are running", "standing in line",
                                           "holds the machine"};
});

// True when one of the last three non-blank lines holds a phrase of a held window.
bool window_held_in_output(std::string_view text);

// The last `lines` lines of the text (trailing white space dropped), then at most `bytes` of
// them, starting after a line feed where one follows the cut.
std::string_view text_tail(std::string_view text, size_t lines, size_t bytes);

// The first occurrence of the phrase not followed by an ASCII letter, digit, "_" or "-".
std::optional<size_t> find_command_word(std::string_view text, std::string_view phrase);

// The command with " --wait" added to each `cargo xtask ci` and `cargo xtask budgets` that lacks it.
std::string check_command_with_wait(std::string_view command);

// The last line that is not blank, trimmed; empty when there is none.
std::string last_non_blank_line(std::string_view text);

} // namespace quarnel::agent
