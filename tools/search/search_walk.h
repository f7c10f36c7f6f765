// tools/search/search_walk.h: grep and find by walking the project's files (the searches the
// code index falls back on), and the readers they share; any thread, nothing shared.
#pragma once

#include "platform/error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {

// The options a search hands to the index and to the walk.
struct SearchOptions {
    std::optional<std::string> glob; // file filter (see `search_glob_matches`)
    bool ignore_case = false;
    uint64_t match_cap = 100;
    bool honour_ignores = true; // the repository's ignore rules apply
};

struct GrepMatch {
    std::string path;  // relative to the searched directory (the file's name for a file)
    uint64_t line = 0; // 1-based
    std::string text;  // as `line_for_display` shows it
    bool operator==(const GrepMatch&) const = default;
};

// A file the walk did not search because it is larger than a search reads.
struct GrepSkipped {
    std::string path; // as in GrepMatch
    uint64_t size = 0;
    bool operator==(const GrepSkipped&) const = default;
};

struct GrepSearch {
    std::vector<GrepMatch> matches; // a file's matches one after another
    uint64_t files_looked = 0;
    bool stopped = false; // the cap was reached while more matches existed
    std::vector<GrepSkipped> too_large; // in walk order; never counted as looked through
    uint64_t names_not_utf8 = 0; // files and folders passed over for their names
};

// The largest file a search reads (8 MiB).
inline constexpr uint64_t SEARCH_FILE_MAX = 8'388'608;

struct FindSearch {
    std::vector<std::string> paths; // relative to the searched directory
    uint64_t files_looked = 0;
    bool stopped = false; // one more match was found after `limit` paths
    uint64_t names_not_utf8 = 0; // files and folders passed over for their names
};

// The file filter of searches: a pattern without '/' is matched against the file's name, one
// with '/' against the whole relative path (`text::glob_match`).
bool search_glob_matches(std::string_view pattern, std::string_view relative_path);

// Lines of the files under `root` (or of `root` itself) that the regular expression matches.
// A pattern that does not parse is an Invalid error carrying the engine's text. Files with a
// NUL byte among their first 8,192 bytes are not searched; files over SEARCH_FILE_MAX are not
// searched either and are listed in `too_large`. The first 256 files are searched on the calling
// thread, the rest in up to four contiguous chunks on threads of their own, merged in walk
// order: the hits, and whether a further matching line exists (`stopped`), are those of a search
// on one thread; only `files_looked` may be smaller, as later chunks stop once earlier ones
// settle the answer.
Result<GrepSearch> grep_walk(const std::filesystem::path& root, std::string_view pattern, const SearchOptions& options);
// The files under `root` whose relative paths the glob matches, under the repository's ignore
// rules; every file looked at is counted.
FindSearch find_walk(const std::filesystem::path& root, std::string_view glob, uint64_t limit);

// A whole file as text: none for a path whose metadata cannot be read, a directory, a symbolic
// link, a file over 8 MiB, or a failed read.
std::optional<std::string> text_file_read(const std::filesystem::path& path);

// A line for showing (without its line feed): a trailing carriage return dropped; a line over
// 512 bytes as a window of 400 bytes around the byte `column` (from the start for column 0),
// cut at character boundaries, with "…" where text was cut off.
std::string line_for_display(std::string_view line, size_t column);

} // namespace quarnel::tools
