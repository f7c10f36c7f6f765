// lean/audit_select.h: picking one session journal of a project by its name or the start of
// it, in the two forms callers ask for; any thread.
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

// The journal named `id` exactly (extension included), else the one journal whose name begins
// with it; none when no journal or more than one begins with it. Names are taken in the order of
// `read_dir_sorted`; a name that is not UTF-8 never matches a prefix.
std::optional<std::filesystem::path> session_find_by_id(const std::filesystem::path& sessions_dir, std::string_view id);

} // namespace quarnel::lean
