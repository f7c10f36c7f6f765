// agent/memory/adopt.h: the once-per-process adoption of a repository's other memory files (kept
// under another key of the same repository) into the project's own file; any thread, called
// without the stores' mutex (it takes the memory file lock).
#pragma once

#include <filesystem>
#include <optional>

namespace quarnel::agent {

// Appends to `own_file` every line of the repository's other memory files that is newer (by
// revision, then `at`) than what `own_file` holds for its key, and their unparsable lines once.
// The other files are only read. Every failure ends it silently.
void memory_adopt_other_files(const std::filesystem::path& own_file, const std::filesystem::path& state_dir,
                              const std::filesystem::path& working_dir);

// The working directory the newest journal of a project's session directory recorded in its
// opening `meta` line; none when no journal has one.
std::optional<std::filesystem::path> session_dir_working_dir(const std::filesystem::path& session_dir);

} // namespace quarnel::agent
