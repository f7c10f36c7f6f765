// cli/session/oneshot_hooks.h: what a one-shot run does with its notes and its history
// compaction: the program line on standard error (or a note event under --json) and the
// compaction's instruction and word-for-word cap; the run's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "cli/oneshot_printer.h"
#include "platform/error.h"

namespace quarnel::cli {

// Writes one whole line; the writer's own error comes back.
using LineWriter = std::function<Result<void>(std::string_view line)>;

// Standard error as a line writer.
LineWriter stderr_line_writer();

// "quarnel: {text}" and a line feed, the text made terminal-safe first.
Result<void> oneshot_line_write(const LineWriter& writer, std::string_view text);

// A note of the run: a note event under --json, else the program line on standard error.
void oneshot_note_print(OneshotPrinter& printer, const LineWriter& errors, std::string_view text);

// What the history compaction asks the model for, sent unchanged.
extern const std::string_view COMPACT_INSTRUCTION;

// The compaction request value that keeps nothing of the recent history word for word.
inline constexpr uint64_t COMPACT_KEEP_NOTHING = ~uint64_t{1};
// How much of the recent history a compaction keeps word for word.
uint64_t compact_keep_cap(uint64_t request_value);

} // namespace quarnel::cli
