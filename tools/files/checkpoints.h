// tools/files/checkpoints.h: the session's file checkpoints: the content of each file before a
// step's first change (older versions as differences against newer ones), within the size
// limits, ready for a rewind; any thread (one lock inside).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace quarnel::tools {

struct CheckpointAbsent {
    bool operator==(const CheckpointAbsent&) const = default;
};
struct CheckpointFull {
    std::string bytes;
    bool operator==(const CheckpointFull&) const = default;
};
// The first `prefix` bytes of the next newer entry of the path, `middle`, its last `suffix` bytes.
struct CheckpointDelta {
    uint64_t prefix = 0;
    uint64_t suffix = 0;
    std::string middle;
    bool operator==(const CheckpointDelta&) const = default;
};
struct CheckpointNotKept {
    bool operator==(const CheckpointNotKept&) const = default;
};
using CheckpointContent = std::variant<CheckpointAbsent, CheckpointFull, CheckpointDelta, CheckpointNotKept>;

struct CheckpointEntry {
    std::optional<uint64_t> after_hash; // XXH64 of what the tool left; none until it succeeded
    std::filesystem::path path;         // lexically normalised
    CheckpointContent content;
    uint64_t step = 0;
};

inline constexpr uint64_t CHECKPOINT_FILE_LIMIT = 4'194'304;
inline constexpr uint64_t CHECKPOINT_TOTAL_LIMIT = 67'108'864;

struct CheckpointStore {
    std::mutex lock;
    std::vector<CheckpointEntry> entries; // oldest first
    uint64_t current_step = 0;            // set by the agent loop before a batch
    uint64_t stored_bytes = 0;
};

// Keeps the file's content before the current step's first change of it (reads it, at most
// 4 MiB, under the store's lock).
void checkpoint_take(CheckpointStore& store, const std::filesystem::path& path);
// Records what the tool left in the file, on the current step's entry of the path.
void checkpoint_mark_written(CheckpointStore& store, const std::filesystem::path& path, uint64_t after_hash);
// Distinct files changed (after hash set) in steps at or after `step`.
uint64_t checkpoint_files_changed_since(CheckpointStore& store, uint64_t step);
// The file's content before the first change within the entries of one path, given by their
// indexes in `entries`, oldest first (Absent, Full or NotKept).
CheckpointContent checkpoint_content_of(std::span<const CheckpointEntry> entries, std::span<const size_t> of_path);
std::optional<std::string> delta_apply(std::string_view newer, uint64_t prefix, uint64_t suffix, std::string_view middle);
// The display form of each path, joined by ", ".
std::string paths_joined(std::span<const std::filesystem::path> paths);

} // namespace quarnel::tools
