// agent/journal/prompt_history.h: the project's prompt history, `prompts` in the project's session
// directory: one JSON string per line, the person's prompts oldest first; any thread, one writer.
#pragma once

#include "platform/error.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

inline constexpr size_t PROMPT_HISTORY_KEEP = 500;

// The last 500 prompts, oldest first, consecutive repeats collapsed and blank ones dropped; read
// from the file's last 256 KiB. Empty when the file cannot be read.
std::vector<std::string> prompt_history_read(const std::filesystem::path& session_dir);

// Appends one prompt (the file created 0600, its directory 0700); past 1 MiB the file is
// rewritten atomically with what prompt_history_read keeps.
Result<void> prompt_history_append(const std::filesystem::path& session_dir, std::string_view prompt);

} // namespace quarnel::agent
