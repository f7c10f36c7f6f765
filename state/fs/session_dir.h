// state/fs/session_dir.h: where a project's session journals live, and rendering a stored
// session for export; any thread.
#pragma once

#include "platform/error.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::state {

// base/sessions/KEY, KEY being the 16 hex digits of the project path's normalised key.
std::filesystem::path session_dir_for_project(const std::filesystem::path& base, const std::filesystem::path& project);

// One entry of a journal's tree index: a record and the record it follows.
struct SessionTreeEntry {
    std::string id;
    std::string parent;
};

enum class SessionExportFormat : uint8_t { Markdown = 0, Html = 1 };

// The branch of the tree that ends at `last_id`, rendered. Not available until the journal
// reader is built.
Result<std::string> session_export_render(const std::vector<SessionTreeEntry>& index, std::string_view last_id,
                                          SessionExportFormat format);

} // namespace quarnel::state
