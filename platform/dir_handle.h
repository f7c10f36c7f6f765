// platform/dir_handle.h: files reached through open directory handles, never through a path
// that could be swapped on the way (no link followed, identity by device and inode), for writes
// that must land in exactly the file that was checked; any thread.
#pragma once

#include "platform/error.h"
#include "platform/file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quarnel::platform {

// What an open handle or a directory entry is.
struct HandleFacts {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t links = 0;
    EntryType type = EntryType::Other; // a link is Symlink: never followed here
    unsigned mode_bits = 0;            // 07777
    uint32_t owner = 0;                // the owner's user id (see `effective_user_id`)
    uint64_t size = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0; // the inode's last change (metadata or content)
    bool same_file(const HandleFacts& other) const { return device == other.device && inode == other.inode; }
    bool operator==(const HandleFacts&) const = default;
};

// Opens a directory for reading without following a link at its last component.
Result<Fd> open_directory_no_follow(const std::filesystem::path& path);
// Opens the directory `name` (one component) inside `dir`, not following a link.
Result<Fd> open_directory_at(const Fd& dir, std::string_view name);
// The facts of an open handle.
Result<HandleFacts> handle_facts(const Fd& file);
// The facts of the entry at the path itself (a link is not followed); a missing path is NotFound.
Result<HandleFacts> entry_facts(const std::filesystem::path& path);

// The facts of the entry `name` inside `dir` (a link itself, not its target); none when missing.
Result<std::optional<HandleFacts>> entry_facts_at(const Fd& dir, std::string_view name);

enum class AtOpen : uint8_t {
    ReadAppend,          // an existing file, read and appended to
    CreateNewReadAppend, // a new file (failing when one exists), mode 0644, read and appended to
    PathOnly,            // a handle for looking at the file only
};
// Opens `name` inside `dir` without following a link at it.
Result<Fd> open_file_at(const Fd& dir, std::string_view name, AtOpen how);

// Removes the entry `name` inside `dir` and, for a directory, everything in it, looking at each
// entry itself (lstat): a link is unlinked, never followed, so nothing outside `dir` is touched.
// Best effort: what cannot be removed stays.
void remove_tree_at(const Fd& dir, std::string_view name);

// Writes once (retrying an interrupted write) and says how many bytes went out.
Result<size_t> write_some(const Fd& file, std::string_view bytes);

} // namespace quarnel::platform
