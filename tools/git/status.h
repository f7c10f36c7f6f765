// tools/git/status.h: git's porcelain v2 status (with branch headers, NUL-ended records) read into
// one snapshot of the working tree; pure, any thread. The reader never runs git.
#pragma once

#include "text/packed_texts.h"
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools::git {

// The one status command every caller runs.
inline constexpr auto STATUS_ARGS = text::pack_texts([] {
    return std::to_array<std::string_view>(
        {"--no-optional-locks", "status", "--porcelain=v2", "--branch", "-z", "--untracked-files=normal"});
});
std::vector<std::string> status_args();

enum class EntryKind : uint8_t { Changed = 0, Unmerged = 1, Untracked = 2 };

struct StatusEntry {
    std::string path;      // from the repository's top, "/" between parts; an untracked folder ends in "/"
    std::string from_path; // a move's or copy's source, else empty
    EntryKind kind = EntryKind::Changed;
    char x = '.'; // the index's letter
    char y = '.'; // the working tree's letter
    bool operator==(const StatusEntry&) const = default;
};

struct StatusSnapshot {
    std::string head;     // empty when detached or missing
    std::string oid;      // empty for "(initial)" or missing
    std::string upstream; // such as origin/main; empty without one
    std::vector<StatusEntry> entries;
    std::string dir_name; // set by the git errand
    uint32_t ahead = 0;
    uint32_t behind = 0;
    uint32_t base_count = 0;       // set by the git errand
    bool show_base_count = false;  // set by the git errand
    bool operator==(const StatusSnapshot&) const = default;
};

// Never fails: what it cannot read it passes over.
StatusSnapshot status_read(std::string_view output);

// One "1", "2" or "u" record split into `fields_before_path` fields and the path; none when the
// record is too short.
std::optional<StatusEntry> status_entry_parse(std::string_view record, size_t fields_before_path,
                                              std::string_view from_path);

} // namespace quarnel::tools::git
