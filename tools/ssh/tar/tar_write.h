// tools/ssh/tar/tar_write.h: writes a local directory tree as a tar stream (for the remote
// `tar -xpf -` of an upload); one caller per stream.
#pragma once

#include "platform/error.h"
#include "tools/ssh/tar/tar_header.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace quarnel::tools::ssh {

// Where the archive goes: the caller's buffered writer.
using TarSink = std::function<Result<void>(std::string_view bytes)>;

// A new error of the same kind whose text is "PATH: TEXT".
Error io_error_with_path(const std::filesystem::path& path, const Error& error);

// The long-name records ("K" before "L") that the name and link need, then the header.
Result<void> tar_write_entry(const TarSink& sink, std::string_view name, std::string_view link, uint64_t size,
                             uint64_t mtime, unsigned mode, char typeflag);

// Appends the entries below `dir`, names sorted by their bytes, under the archive-name prefix
// (empty at the top). Links are stored, never followed. The caller ends the archive with two
// zero blocks. The first error ends the walk.
Result<void> tar_write_dir(const std::filesystem::path& dir, std::string_view prefix, const TarSink& sink,
                           TarStats& stats);

} // namespace quarnel::tools::ssh
