// platform/file_read.h: the file calls of the file tools and the project walk that platform/file.h
// does not have: checks that follow links, read-only opens, truncation, and the error classes
// the tools word differently; any thread.
#pragma once

#include "platform/error.h"
#include "platform/file.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

namespace quarnel::platform {

// The type of the file the path names, links followed.
Result<EntryType> followed_entry_type(const std::filesystem::path& path);
// Opens an existing file for reading, close-on-exec, links followed.
Result<Fd> open_read_only(const std::filesystem::path& path);
// Opens an existing file for reading without following a link at the path and without
// waiting on a pipe, close-on-exec: for files that must be what a check just saw.
Result<Fd> open_read_only_no_follow(const std::filesystem::path& path);
// What a path names: its type, size in bytes and last-write time (nanoseconds since the Unix
// epoch, negative before it).
struct PathFacts {
    EntryType type = EntryType::Other;
    uint64_t size = 0;
    int64_t modified_ns = 0;
    bool operator==(const PathFacts&) const = default;
};
enum class FollowLinks : uint8_t { No, Yes };
// The facts of the path (of a link itself with FollowLinks::No); a missing path is NotFound.
Result<PathFacts> path_facts(const std::filesystem::path& path, FollowLinks follow);
// Opens a file for appending (created 0600 when missing, never truncated), close-on-exec, so
// that each write lands whole at the end even with other writers of the file.
Result<Fd> open_append_create(const std::filesystem::path& path);

// The size in bytes of an open file.
Result<uint64_t> open_file_size(const Fd& file);
// Reads exactly `into.size()` bytes at `offset` without moving the file's position (so that
// several threads may read one file at once); a file that ends first is an Io error "short read".
Result<void> read_exact_at(const Fd& file, uint64_t offset, std::span<char> into);
// Sets the end of an open file at `length` bytes.
Result<void> truncate_open_file(const Fd& file, uint64_t length);

// Calls `visit(name, type)` for the entries of a directory ("." and ".." left out), the type of
// the entry itself (a link is not followed) taken from the listing where the file system gives
// it: the fast listing of a tree walk, which needs no times.
Result<void> list_directory_types(const std::filesystem::path& dir,
                                  const std::function<void(std::string_view name, EntryType type)>& visit);

// Whether an error came from the system's "is a directory".
bool error_is_directory(const Error& error);
// Whether an error came from the system's "busy" or "not on the same device" (a rename that
// cannot replace the target).
bool error_is_busy_or_cross_device(const Error& error);
// Whether an error came from the system's "too many levels of symbolic links" (an open that
// refused to follow a link).
bool error_is_link_refused(const Error& error);
// Whether an error came from a broken pipe (a read that counts as the end of the data).
bool error_is_broken_pipe(const Error& error);
// The system's own text of an error's code, without the operation and path ("No such file or
// directory"); the error's message when it carries no code.
std::string error_system_text(const Error& error);

} // namespace quarnel::platform
