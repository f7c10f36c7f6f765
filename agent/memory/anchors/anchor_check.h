// agent/memory/anchors/anchor_check.h: what a fact records of its source files when it is
// written (stamps: size and last-write time; anchors: hashed line ranges and symbols found) and
// the later check whether those files are unchanged, changed or gone. Reads the project's files
// (links and non-regular files refused, at most 8 MiB each); any thread, a cache per thread.
#pragma once

#include "agent/memory/fact.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

enum class MemorySourceState : uint8_t { Unchanged = 0, Changed = 1, Gone = 2 };

// The most bytes of a source file read for anchors and checks; a larger one counts as unreadable.
inline constexpr size_t MEMORY_SOURCE_FILE_MAX = size_t(8) << 20;
// At most this many ranges and symbols per anchored file.
inline constexpr size_t MEMORY_ANCHOR_MAX = 8;

// Files' texts for one pass of checks, each read once; none for a file that cannot be read as
// UTF-8.
struct MemoryFileCache {
    std::map<std::filesystem::path, std::optional<std::string>> texts;
};
const std::optional<std::string>& memory_file_text_cached(MemoryFileCache& cache, const std::filesystem::path& path);

// The stamp of a regular file (a link is not followed); none otherwise.
std::optional<MemoryFileStamp> memory_file_stamp(const std::filesystem::path& path);
// The stamp of the first source path that has one (a line's `sz`/`mt`).
std::optional<MemoryFileStamp> memory_source_stamp(std::string_view source, const std::filesystem::path& root);
// One entry per source path with a stamp; empty when fewer than two (a line's `ms`).
std::vector<MemoryStampEntry> memory_source_stamps(std::string_view source, const std::filesystem::path& root);

// The 53-bit FNV-1a hash of lines first..last (1-based), each trimmed of white space and ended
// with a line feed; `last` is clipped to the file; none when `first` is 0, past the file or after
// `last`.
std::optional<uint64_t> memory_line_range_hash(const std::vector<std::string_view>& lines, uint64_t first,
                                               uint64_t last);

// The offset of the first whole-word occurrence of the symbol in the text.
std::optional<size_t> memory_find_whole_word(std::string_view text, std::string_view symbol);

// The anchors of a fact's source and text against the project root (a line's `an`).
std::vector<MemoryAnchor> memory_anchors_build(std::string_view source, std::string_view text,
                                               const std::filesystem::path& root);

// Whether the fact's source files are as recorded; a global fact is always Unchanged.
MemorySourceState memory_anchors_check(const MemoryFact& fact, const std::filesystem::path& root,
                                       MemoryFileCache& cache);

} // namespace quarnel::agent
