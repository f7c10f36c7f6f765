/*
 * Reads a file once from start to end, hashing and counting all of it while keeping just the lines
 * asked for. Both window readers hand a callback to one shared scan, which feeds it each block
 * before updating the counts. Kept bytes are capped during the scan, then decoded, then cut to the
 * ceiling, and line numbers are worked out last from what survived. The locating reader instead
 * loads the whole file, because it searches the decoded text for a fragment.
 */
#include "tools/fsutil/file_window.h"

#include "platform/file_read.h"
#include "state/hash/xxh64.h"
#include "text/utf8.h"
#include "tools/fsutil/open_checked.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <string_view>

namespace quarnel::tools {

namespace {

constexpr uint64_t BINARY_PROBE_BYTES = 8192;

// The most bytes a window or a line keeps while reading: the ceiling and four bytes more, so
// that the final cut can tell a whole last character from a broken one.
size_t keep_limit(size_t ceiling)
{
    // No ceiling, or one so large that adding four would wrap around, becomes the largest size,
    // which never limits.
    if (ceiling == WINDOW_NO_CEILING || ceiling > std::numeric_limits<size_t>::max() - 4)
        return std::numeric_limits<size_t>::max();
    return ceiling + 4;
}

// What one pass over the file counts, whatever window it keeps.
struct FileScan {
    uint64_t line_feeds = 0;
    uint64_t bytes = 0;
    char last_byte = 0;
    state::Xxh64State content = state::xxh64_start(0);
    state::Xxh64State shape = state::xxh64_start(0);

    // The byte count guards last_byte, which means nothing for an empty file. "a\nb" and "a\nb\n"
    // both count 2 lines.
    uint64_t total_lines() const { return line_feeds + (bytes > 0 && last_byte != '\n' ? 1 : 0); }
};

// Streams the file in blocks: the binary probe, both hashes, then `window(block, line feeds
// before it)`, then the counts.
template <class Window>
FsResult<FileScan> scan_file(const std::filesystem::path& path, Window&& window)
{
    FileScan scan;
    FsResult<void> read = file_read_blocks(path, [&](std::string_view block) -> FsResult<void> {
        // The probe can span several blocks: after a first block of 5,000 bytes, 3,192 bytes of
        // the next are still checked.
        if (scan.bytes < BINARY_PROBE_BYTES) {
            const size_t probe = size_t(std::min<uint64_t>(BINARY_PROBE_BYTES - scan.bytes, block.size()));
            if (block.substr(0, probe).find('\0') != std::string_view::npos)
                return std::unexpected(FsError::of(FsErrorKind::Binary));
        }
        state::xxh64_update(scan.content, block);
        state::ws_fingerprint_update(scan.shape, block);
        // Must run before the line feeds are added, since the callback takes the count as the
        // number of its block's first line.
        window(block, scan.line_feeds);
        scan.line_feeds += uint64_t(std::count(block.begin(), block.end(), '\n'));
        scan.bytes += block.size();
        scan.last_byte = block.back();
        return {};
    });
    if (!read)
        return std::unexpected(std::move(read).error());
    return scan;
}

void append_capped(std::string& kept, std::string_view bytes, size_t limit)
{
    // Bytes past the limit are dropped without a signal; callers notice the cut later by comparing
    // sizes.
    if (kept.size() >= limit)
        return;
    kept.append(bytes.substr(0, limit - kept.size()));
}

// Lines shown by a text: its line feeds, plus one for a last line without one unless the
// text was shortened inside a line.
uint64_t lines_shown(std::string_view text, bool shortened)
{
    // "a\nb" shows 2 lines, but 1 if shortened, because the partial "b" is not counted.
    uint64_t lines = uint64_t(std::count(text.begin(), text.end(), '\n'));
    if (!text.empty() && !shortened && text.back() != '\n')
        ++lines;
    return lines;
}

} // namespace

FsResult<FileWindow> read_file_window(const std::filesystem::path& path, uint64_t first, uint64_t count,
                                      size_t ceiling)
{
    const size_t limit = keep_limit(ceiling);
    const bool has_end = count != 0 && first <= std::numeric_limits<uint64_t>::max() - count;
    const uint64_t end = has_end ? first + count : 0;
    std::string kept;
    FsResult<FileScan> scan = scan_file(path, [&](std::string_view block, uint64_t lines_before) {
        uint64_t line = lines_before;
        size_t pos = 0;
        while (pos < block.size()) {
            // Leaves only this callback. The scan still goes through the rest of the file, which
            // the hashes and the line total need.
            if (has_end && line >= end)
                return;
            const size_t feed = block.find('\n', pos);
            if (line < first) {
                if (feed == std::string_view::npos)
                    return;
                pos = feed + 1;
                ++line;
                continue;
            }
            // The line feed belongs to its line. Without one the line continues in the next block,
            // and the line number stays put so that its remainder is kept too.
            const size_t stop = feed == std::string_view::npos ? block.size() : feed + 1;
            append_capped(kept, block.substr(pos, stop - pos), limit);
            pos = stop;
            if (feed != std::string_view::npos)
                ++line;
        }
    });
    if (!scan)
        return std::unexpected(std::move(scan).error());

    FileWindow window;
    // Decoding comes before the size check because it can lengthen the text: a single invalid byte
    // becomes the three bytes of U+FFFD.
    text::utf8_append_lossy(window.text, kept);
    bool shortened = false;
    if (ceiling != WINDOW_NO_CEILING && window.text.size() > ceiling) {
        // Searching from ceiling - 1 lets a line feed that is the last byte to fit count. With
        // ceiling 5, "ab\ncdef" is cut to "ab\n". The check above rules out a ceiling of 0, so the
        // subtraction cannot wrap.
        const size_t feed = window.text.rfind('\n', ceiling - 1);
        if (feed != std::string::npos) {
            window.text.resize(feed + 1);
        } else {
            window.text.resize(text::utf8_floor_boundary(window.text, ceiling));
        }
        shortened = true;
        window.cut = true;
    }
    window.total_lines = scan->total_lines();
    window.first_line = first == std::numeric_limits<uint64_t>::max() ? first : first + 1;
    const uint64_t shown = lines_shown(window.text, shortened);
    // `first` counts from 0, so adding the lines shown gives the 1-based last line: first 10 with
    // 3 lines shown is 11 to 13. Both sums stop at the maximum instead of wrapping.
    window.last_line = first > std::numeric_limits<uint64_t>::max() - shown ? std::numeric_limits<uint64_t>::max()
                                                                              : first + shown;
    window.content_hash = state::xxh64_digest(scan->content);
    window.shape_hash = state::xxh64_digest(scan->shape);
    return window;
}

FsResult<FileWindow> read_file_tail(const std::filesystem::path& path, uint64_t back, uint64_t limit,
                                    size_t ceiling)
{
    back = std::max<uint64_t>(back, 1);
    const size_t keep = keep_limit(ceiling);
    std::deque<std::string> ring;
    std::string current;
    auto finish_line = [&] {
        // Drops the oldest line before adding one, so the ring holds at most `back` lines, each
        // already capped.
        if (ring.size() >= back)
            ring.pop_front();
        ring.push_back(std::move(current));
        // A moved-from string has unspecified content, so it is emptied before the next line is
        // gathered.
        current.clear();
    };
    FsResult<FileScan> scan = scan_file(path, [&](std::string_view block, uint64_t) {
        size_t pos = 0;
        while (pos < block.size()) {
            const size_t feed = block.find('\n', pos);
            const size_t stop = feed == std::string_view::npos ? block.size() : feed + 1;
            append_capped(current, block.substr(pos, stop - pos), keep);
            pos = stop;
            if (feed != std::string_view::npos)
                finish_line();
        }
    });
    if (!scan)
        return std::unexpected(std::move(scan).error());
    // A last line without a line feed is still waiting here and has to enter the ring as well.
    if (!current.empty())
        finish_line();

    FileWindow window;
    const uint64_t k = ring.size();
    // Lines are taken from the oldest end of the ring. For 50 lines with back 10 and limit 3, the
    // ring holds 41 to 50, the text shows 41 to 43, and `cut` is set.
    const uint64_t s = limit == 0 ? k : std::min(limit, k);
    std::string joined;
    for (uint64_t i = 0; i < s; ++i) {
        const std::string& line = ring[size_t(i)];
        if (joined.size() + line.size() > keep) {
            append_capped(joined, line, keep);
            window.cut = true;
            break;
        }
        joined += line;
    }
    if (s < k)
        window.cut = true;
    text::utf8_append_lossy(window.text, joined);
    bool shortened = false;
    if (ceiling != WINDOW_NO_CEILING && window.text.size() > ceiling) {
        // This cut may fall inside a line; that partial line is then left out of last_line.
        window.text.resize(text::utf8_floor_boundary(window.text, ceiling));
        shortened = true;
        window.cut = true;
    }
    window.total_lines = scan->total_lines();
    // Uses the ring's size, not the lines shown: 50 lines with 10 in the ring start at 41. An
    // empty file gives first 1 and last 0.
    window.first_line = (window.total_lines > k ? window.total_lines - k : 0) + 1;
    window.last_line = window.first_line - 1 + lines_shown(window.text, shortened);
    window.content_hash = state::xxh64_digest(scan->content);
    window.shape_hash = state::xxh64_digest(scan->shape);
    return window;
}

FsResult<LocatedFragment> read_file_and_locate(const std::filesystem::path& path, std::string_view fragment)
{
    FsResult<std::string> bytes = file_read_all(path);
    if (!bytes)
        return std::unexpected(std::move(bytes).error());
    LocatedFragment located;
    // The hash covers the raw bytes, while the report refers to the decoded text, where replaced
    // bytes can shift positions.
    located.content_hash = state::xxh64_of(*bytes);
    std::string text;
    text::utf8_append_lossy(text, *bytes);
    located.report = near_report(text, fragment);
    return located;
}

} // namespace quarnel::tools
