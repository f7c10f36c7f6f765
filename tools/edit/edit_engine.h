// tools/edit/edit_engine.h: the disk side of the file tools: the checked open of regular files,
// all-or-nothing edits (exact first, near-miss second), the atomic write through a temporary
// file, and the excerpts the edit tool shows; any thread, no state kept between calls except the
// process-wide counter of temporary names.
#pragma once

#include "tools/edit/near_match.h"
#include "tools/fsutil/fs_error.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::tools {

// One replacement asked for; a list is applied in order as one edit.
struct EditSpec {
    std::string old_text;
    std::string new_text;
    bool replace_all = false;
};

struct EditOutcome {
    std::string snippet; // the changed lines as they are now; empty when nothing was replaced
    uint64_t replacements = 0;
    uint64_t first_line = 0;
    uint64_t raw_hash = 0;
    uint64_t ws_hash = 0;
    std::optional<std::string> loose_strategy;
};

// The edit that failed (zero-based) and why; the file is untouched. `report` goes with
// OldNotFound: where the file resembles `old` most, when anything does.
struct EditFailure {
    uint64_t index = 0;
    FsError error;
    std::optional<NearReport> report;
};

struct WriteOutcome {
    uint64_t bytes = 0;
    uint64_t raw_hash = 0;
    bool created = false;
};

// Numbers the temporary files of `fs_write_file`; incremented once per try.
extern std::atomic<uint64_t> FS_TEMP_COUNTER;

// Non-overlapping occurrences from left to right; an empty pattern has none.
std::vector<uint64_t> find_all_occurrences(std::string_view text, std::string_view pattern);

// Applies every edit or none. `expected_raw_hash`: the hash recorded when the model last saw the
// file; a differing file fails with Changed before anything is matched.
std::expected<EditOutcome, EditFailure> edit_apply(const std::filesystem::path& path, std::span<const EditSpec> edits,
                                                   std::optional<uint64_t> expected_raw_hash);

// Writes the whole content through a temporary file beside the target (created 0600, exclusive,
// never through a link, given the old file's mode and owner) and a rename; missing parent
// directories are created.
std::expected<WriteOutcome, FsError> fs_write_file(const std::filesystem::path& path, std::string_view content);

// The changed lines of the new text, numbered, with two lines of context around each range.
std::string change_snippet(std::string_view text, std::span<const std::pair<uint64_t, uint64_t>> ranges);

// Three-line windows around the first four of the lines (for an ambiguous `old`); none when
// the file cannot be read or no line exists.
std::optional<std::string> occurrence_windows(const std::filesystem::path& path, std::span<const uint64_t> lines);

} // namespace quarnel::tools
