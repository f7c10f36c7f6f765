// tools/files/read_set.h: the session's record of the files the model has seen through the file
// tools, with an exact and a whitespace-blind fingerprint of each; any thread (one lock inside).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>

namespace quarnel::tools {

struct ReadEntry {
    uint64_t raw_hash = 0;
    bool has_ws_hash = false;
    uint64_t ws_hash = 0;
    bool operator==(const ReadEntry&) const = default;
};

// Keys are absolute, lexically normalised paths, compared component by component. Entries live
// until forgotten or the set is replaced (when the agent takes up another history).
struct ReadSet {
    std::mutex lock;
    std::map<std::filesystem::path, ReadEntry> entries;
};

// An absolute path as given, a relative one joined to the working directory.
std::filesystem::path resolve_tool_path(const std::filesystem::path& working_dir, std::string_view path_text);

void readset_record(ReadSet& set, const std::filesystem::path& path, uint64_t raw_hash, bool has_ws_hash,
                    uint64_t ws_hash);
void readset_forget(ReadSet& set, const std::filesystem::path& path);
std::optional<ReadEntry> readset_lookup(ReadSet& set, const std::filesystem::path& path);

// Files this program rewrote or removed outside the file tools (a ratchet putting the tree back):
// each remembered one takes the fingerprints of its bytes now, as a write of the tools would
// leave them, or is forgotten when it is gone. Paths are matched through their real location, so
// a tree reached through a link still matches. The others are left alone.
void readset_rewritten(ReadSet& set, std::span<const std::filesystem::path> paths);

} // namespace quarnel::tools
