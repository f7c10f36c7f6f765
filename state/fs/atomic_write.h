// state/fs/atomic_write.h: replaces a state file as a whole, durably, so a reader sees the old
// or the new content and never a mix; any thread, any number of writers of one file.
#pragma once

#include "platform/error.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::state {

// Numbers the temporary files of the process; incremented once per name, wrapping.
extern std::atomic<uint32_t> TEMP_NAME_COUNTER;

// Replaces the file at `path` (or the file a symbolic link there points to) with `bytes`: a
// new temporary file in the same directory (created exclusively, never through a link, with
// the old file's permission bits or 0600 for a new file), written, flushed, renamed over the
// target, then the directory flushed. Leftover temporary files of the target are swept after.
// On failure the target keeps its old content and the temporary file is removed. Callers that
// read, modify and write hold a file lock around the whole cycle.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The same, with a last look before the rename: when `still_current` answers false (someone
// else wrote the file meanwhile) the temporary file is removed, nothing is replaced, and the
// answer is false. An error of the check is the error of the write.
Result<bool> write_file_atomic_checked(const std::filesystem::path& path, std::string_view bytes,
                                       const std::function<Result<bool>()>& still_current);

// The same as `write_file_atomic`, for a file that holds secrets: the temporary file is made
// 0600 whatever the old file's mode, so the new content is never readable by others, not even
// for the moment between the rename and a chmod.
Result<void> write_file_atomic_owner_only(const std::filesystem::path& path, std::string_view bytes);

// One file of a batch: where, and its whole new content.
struct AtomicWrite {
    std::filesystem::path path;
    std::string_view bytes;
};

// Replaces many files as `write_file_atomic` replaces one, with one device flush per batch
// instead of two per file: every temporary file is written, then all are flushed together, then
// each is renamed over its target, then each directory is flushed once. Each file ends old or
// new, never part of either, crash or not. One result per write, in order; a failed one leaves
// its target as it was.
std::vector<Result<void>> write_files_atomic(std::span<const AtomicWrite> batch);

// The file a symbolic link at `path` points to (a relative link joined to the link's
// directory, then resolved when it exists); none when `path` is not a readable link.
std::optional<std::filesystem::path> resolve_symlink_target(const std::filesystem::path& path);

// Renames `from` over `to`, retrying after 1, 2, 4, 8 and 16 ms when access is refused or the
// target is busy; other errors return at once.
Result<void> fs_rename_retrying(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes temporary files of the target `name` in `dir` left by dead writers: those whose
// process field is 0 or names a process that no longer exists, or that were last written more
// than a day ago. A live writer's file is left alone. Reports nothing.
void sweep_stale_temp_files(const std::filesystem::path& dir, std::string_view name);

// The same sweep for the file at `path` (or the file a symbolic link there points to), for a
// cycle that ends without writing: leftovers may hold what the caller just dropped.
void sweep_temp_files_of(const std::filesystem::path& path);

// The next temporary file name for the target name: "{name}.{pid}.{counter}.{nanos:x}.tmp".
std::string temp_file_name(std::string_view target_name);

} // namespace quarnel::state
