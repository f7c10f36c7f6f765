// tools/fsutil/file_window.h: streaming readers of a window of a file's lines (from a line, or
// the last lines) that fingerprint the whole file in the same pass; any thread.
#pragma once

#include "tools/edit/near_match.h"
#include "tools/fsutil/fs_error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::tools {

// A window of lines and the fingerprints of the whole file.
struct FileWindow {
    std::string text;          // the lines, invalid UTF-8 shown as U+FFFD, whole lines where possible
    uint64_t total_lines = 0;  // line feeds, plus one for a last line without one; 0 when empty
    uint64_t first_line = 1;   // 1-based number of the window's first line
    uint64_t last_line = 0;    // 1-based number of its last line (first_line - 1 when empty)
    uint64_t content_hash = 0; // XXH64 (seed 0) of all the file's bytes
    uint64_t shape_hash = 0;   // the same over the bytes that are not white space (ws_fingerprint)
    bool cut = false;          // `text` does not hold the whole requested window
    bool operator==(const FileWindow&) const = default;
};

// A ceiling of 0 means no cap: the window is read whole (an output budget of 0 is "none").
inline constexpr size_t WINDOW_NO_CEILING = 0;

// The lines from `first` (0-based), `count` of them (0: to the end), cut to `ceiling` bytes at a
// line end (inside the line when the first line alone is longer). Refuses a file with a NUL
// byte among its first 8,192 bytes (Binary) and anything that is not a regular file.
FsResult<FileWindow> read_file_window(const std::filesystem::path& path, uint64_t first, uint64_t count,
                                      size_t ceiling);
// The last `back` lines (at least 1), of which at most `limit` from their start are shown
// (0: all), cut to `ceiling` bytes at a character boundary.
FsResult<FileWindow> read_file_tail(const std::filesystem::path& path, uint64_t back, uint64_t limit,
                                    size_t ceiling);

// The whole file's fingerprint and where an edit fragment lies in it (the near-miss report of
// the decoded text, invalid UTF-8 replaced), for the check after an edit failed to match.
struct LocatedFragment {
    uint64_t content_hash = 0;
    std::optional<NearReport> report;
};
FsResult<LocatedFragment> read_file_and_locate(const std::filesystem::path& path, std::string_view fragment);

} // namespace quarnel::tools
