// platform/file_place.h: placing files beside others: hard links, whole-file copies that replace
// the destination, and setting a file's last-write time alone; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/error.h"
#include "platform/file.h"

namespace quarnel::platform {

// A new name `link` for the file at `target` (no link is followed at `link`); fails when
// anything is at `link`, across devices, or where the file system has no hard links.
Result<void> hard_link(const std::filesystem::path& target, const std::filesystem::path& link);

// A new symbolic link at `link` whose text is `text` (not checked, not resolved); fails when
// anything is at `link`.
Result<void> make_symlink(std::string_view text, const std::filesystem::path& link);

// Copies the contents and permission bits of the file at `from` (links followed) to `to`,
// replacing a file that is there.
Result<void> copy_file_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// How a file is opened to have its time set: for writing only, or for writing and, when that
// is refused, for reading (the owner of a read-only file may still set its times).
enum class TimesOpen : uint8_t { WriteOnly, WriteOrRead };

// Sets the last-write time (nanoseconds since the Unix epoch) of an existing file through an
// open handle, leaving its other times as they are; nothing is created.
Result<void> set_modified_time(const std::filesystem::path& path, int64_t modified_ns, TimesOpen open);

// Sets both the last-access and the last-write time of an open file to `unix_seconds`.
Result<void> set_open_file_times(const Fd& file, int64_t unix_seconds);

} // namespace quarnel::platform
