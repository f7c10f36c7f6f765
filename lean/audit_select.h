// lean/audit_select.h: picking one session journal of a project by its name or the start of
// it; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quarnel::lean {

// Among the journals (*.jsonl) of the directory, in sorted order: the one whose name without
// the extension equals `name`, else the first whose name begins with it; none when the
// directory holds no such journal or cannot be read.
std::optional<std::filesystem::path> lean_audit_select_sessions(const std::filesystem::path& session_dir,
                                                                std::string_view name);

} // namespace quarnel::lean
