// state/git/git_restore.h: putting a working tree back to a snapshot without touching the
// person's index, HEAD or refs, through a private index in the git directory; the raw-output git
// run it uses, and the one-component form of a ref name. Any thread; two restores of one tree at
// once are not guarded against.
#pragma once

#include "platform/error.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::state {

// Runs git in `dir` (the snapshot runs' options and environment; `input`, when given, is written
// to its standard input) and gives its raw standard output. Errors: "git: {}" when it cannot
// start, "git {} failed: {}" with the first argument and the trimmed standard error.
Result<std::string> git_command_output(const std::filesystem::path& dir, std::span<const std::string> args,
                                       const std::optional<std::filesystem::path>& index_file = std::nullopt,
                                       const std::optional<std::string>& input = std::nullopt);

// Makes the working tree holding `dir` equal to the snapshot (a commit or tree-ish): paths the
// snapshot lacks are removed (and the directories they leave empty), the others written back;
// ignored files are never touched, by the snapshot's ignore rules: its ignore files are put back
// first, and a path they ignore stays (when git cannot tell, the restore stops there). Nothing is
// done when the tree already matches. `touched`, when given, receives every path removed or
// written back (under the tree's top directory), also on a failure part of the way.
Result<void> git_snapshot_restore(const std::filesystem::path& dir, std::string_view snapshot,
                                  std::vector<std::filesystem::path>* touched = nullptr);

// "snapshot {} is no longer in git" (translated).
std::string rsi_snapshot_missing_text(std::string_view snapshot);

// ASCII letters, digits, "_" and "-" kept, every other character "-", leading and trailing "-"
// removed; "x" when nothing is left.
std::string git_ref_component(std::string_view text);

} // namespace quarnel::state
