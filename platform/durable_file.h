// platform/durable_file.h: small files whose data and directory entries are on the disk before
// the call returns: a new-only marker, a replaced file, a strict directory flush, and whether a
// directory lies on a local disk file system that can promise that. Any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/error.h"

namespace quarnel::platform {

// Opens the directory itself and flushes it; any failure of the flush is an error.
Result<void> dir_sync(const std::filesystem::path& dir);
// Creates `path` only when nothing has that name (no link followed), writes `bytes`
// write-through, flushes the file and then its directory.
Result<void> file_create_new_durable(const std::filesystem::path& path, std::string_view bytes);
// Creates or truncates `path` (no link followed) with `bytes`, flushed as above.
Result<void> file_replace_durable(const std::filesystem::path& path, std::string_view bytes);
// True when `dir` is on a writable local disk file system (ext2/3/4, xfs, btrfs, tmpfs,
// overlayfs); false for network, FUSE and other file systems, and read-only mounts.
Result<bool> dir_on_local_disk(const std::filesystem::path& dir);

} // namespace quarnel::platform
