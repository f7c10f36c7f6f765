// platform/dir_lookup.h: directories reached one step at a time from an open parent, links
// followed exactly as a path lookup follows them, so a walk over nested folders costs one lookup
// per folder instead of one per component of every path; any thread.
#pragma once

#include "platform/dir_handle.h"
#include "platform/error.h"
#include "platform/file.h"

#include <filesystem>
#include <string_view>

namespace quarnel::platform {

// A handle that names a directory for lookups inside it (no read permission on it is needed,
// only the search permission a path lookup needs); a link at the path is followed.
Result<Fd> open_directory_lookup(const std::filesystem::path& path);
// The same for `relative` (one or more components, "." and ".." as a lookup treats them)
// inside `dir`.
Result<Fd> open_directory_lookup_at(const Fd& dir, std::string_view relative);
// The facts of what the name `name` inside `dir` leads to, links followed (as stat does).
Result<HandleFacts> entry_facts_followed_at(const Fd& dir, std::string_view name);
// Opens the file `name` inside `dir` for reading, links followed, close-on-exec, never waiting
// on a pipe.
Result<Fd> open_read_only_at(const Fd& dir, std::string_view name);

// Opens the file `relative` (one or more components) inside `dir` for reading without following
// a link at its last component, close-on-exec, never waiting on a pipe: the open of
// `open_read_only_no_follow`, with the lookup starting at `dir`.
Result<Fd> open_read_only_no_follow_at(const Fd& dir, std::string_view relative);

// A handle that only holds on to the file at the path (links followed), so that the file lives on
// while the handle is open even after its last name is gone.
Result<Fd> open_path_handle(const std::filesystem::path& path);

} // namespace quarnel::platform
