// lean/verify.h: the one entry that checks proof-language text: parse, then run the commands
// against a fresh environment over the shared prelude, giving a verdict. Any thread; checks on
// several threads at once share only the read-only prelude.
#pragma once

#include "lean/commands.h"
#include "lean/verdict.h"
#include "text/packed_texts.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::lean {

// A stopping error of the driver, with the place it names.
struct PositionedError {
    std::string message;
    uint64_t line = 1;
    uint64_t col = 1;
};

// Constant views rather than strings, so nothing is built before main.
inline constexpr auto BUILTIN_MODULES = text::pack_texts([] {
    return std::to_array<std::string_view>({"Init", "Std", "Lean", "Quarnel.Harness", "Harness", "Init.Prelude"});
});

// The text of a file of at most `max_bytes`, or the reason it cannot be read as UTF-8 text
// (a missing or unreadable file, a larger one, bytes that are not UTF-8), without the path: the
// callers name the path in their own message.
std::expected<std::string, std::string> lean_text_file_read(const std::filesystem::path& path, size_t max_bytes);

// Runs the commands in order; most failures are recorded and the next command runs, a few
// stop the run with the returned error.
std::expected<void, PositionedError> lean_run_commands(VerifyContext& vc, const std::vector<syntax::Command>& commands);

// Never fails: every problem is inside the verdict. `by` blocks run through `tactics`, or the
// tactic engine when none is given.
LeanVerdict lean_verify_text(std::string_view text, const VerifyOptions& options, TacticRunner tactics = {});

} // namespace quarnel::lean
