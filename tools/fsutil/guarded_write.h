// tools/fsutil/guarded_write.h: the pieces of a file tool's write: the file a chain of links
// names, the move of a finished temporary file into place (with an in-place fallback), and the
// write guarded by the fingerprint of the model's last read; any thread. Nothing is locked: the
// guard is the fingerprint comparison and the re-check of the opened file.
#pragma once

#include "platform/error.h"
#include "platform/file.h"
#include "tools/edit/edit_engine.h"
#include "tools/fsutil/fs_error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quarnel::tools {

inline constexpr int LINK_CHAIN_MAX = 39;

// The path the chain of symbolic links starting at `path` finally names (a relative target is
// joined to the link's directory); a path that is no link is itself. A 40th link in a row is
// Io "the chain of symbolic links is a loop or longer than 40".
FsResult<std::filesystem::path> resolve_link_chain(const std::filesystem::path& path);

// Io "{the target's directory, or .}: {the system's text}": a temporary file could not be made.
FsError temp_dir_error(const std::filesystem::path& target, const Error& error);

// Renames the temporary file over the target; on failure the temporary file is removed.
FsResult<void> move_into_place(const std::filesystem::path& temp, const std::filesystem::path& target);
// Closes `temp_file` and renames it over the target. When the system refuses because the target
// is busy or on another device, the target is rewritten in place with `content`; when that stops
// part of the way the temporary file is kept and named in the error.
FsResult<void> move_into_place_or_overwrite(const std::filesystem::path& temp, platform::Fd temp_file,
                                            const std::filesystem::path& target, std::string_view content);

// XXH64 (seed 0) of the bytes: the fingerprint a read remembers.
uint64_t content_fingerprint(std::string_view bytes);

// Writes `content` with the file tools' safe write unless the file's bytes no longer have the
// remembered fingerprint (then Changed, and the file is untouched). Without a fingerprint, or
// when the file is missing, the content is written.
FsResult<WriteOutcome> write_if_unchanged(const std::filesystem::path& target, std::string_view content,
                                          std::optional<uint64_t> remembered);

} // namespace quarnel::tools
