// Definition bodies for the symbol tool's exact hits: each definition's numbered lines under the
// byte budget, a window for paging and the read records that mark the lines as seen.
#include "tools/index/definitions.h"

#include "tools/index/build.h"
#include "tools/index/symbols/ends.h"
#include "state/hash/xxh64.h"
#include "text/code_language.h"
#include "text/utf8.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace quarnel::tools {

namespace {

namespace fs = std::filesystem;

// Room kept for the continuation note when a block is cut.
constexpr uint64_t BODY_NOTE_RESERVE = 120;

uint64_t body_digits(uint64_t n) { return std::to_string(n).size(); }

// Joins without doubling slashes: "src//" and "a.cpp" give "src/a.cpp", and a lone "/" stays. With
// an empty relative path the location itself is shown.
std::string body_shown_path(std::string_view location, std::string_view relative)
{
    while (location.size() > 1 && location.back() == '/')
        location.remove_suffix(1);
    if (location.empty() || location == ".")
        return std::string(relative);
    if (relative.empty())
        return std::string(location);
    std::string shown(location);
    if (!shown.ends_with('/'))
        shown += '/';
    shown += relative;
    return shown;
}

// Lines `first`..`last` of the text (fewer when it ends first), without line feeds and a
// carriage return before them.
std::vector<std::string_view> body_lines(std::string_view text, size_t offset, uint64_t first, uint64_t last)
{
    // The views point into `text`, so they hold only until the caller reads another file into it.
    // An offset of npos, for a start line that the file does not have, gives no lines.
    std::vector<std::string_view> lines;
    if (offset == std::string_view::npos)
        return lines;
    size_t pos = offset;
    for (uint64_t n = first; n <= last; ++n) {
        const size_t newline = text.find('\n', pos);
        std::string_view line = text.substr(pos, newline == std::string_view::npos ? std::string_view::npos : newline - pos);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (newline == std::string_view::npos)
            break;
        pos = newline + 1;
    }
    return lines;
}

// fit takes a piece whole or not at all, and a piece that fills the budget exactly still goes in.
// The code blocks are appended to `text` directly and do their own counting.
struct BodyOut {
    std::string text;
    uint64_t budget;

    // Appends `piece` when the output stays within the budget.
    bool fit(const std::string& piece)
    {
        if (text.size() + piece.size() > budget)
            return false;
        text += piece;
        return true;
    }
};

} // namespace

// Each hit ends as a block of numbered lines, as one line with its text, or as a note that the
// offset is past its end. A budget or limit of 0 means no bound, and the same offset and limit
// apply to every hit.
DefinitionBodies definition_bodies(const std::vector<DefinitionSite>& hits, std::string_view location, uint64_t budget,
                                   uint64_t offset, uint64_t limit)
{
    DefinitionBodies result;
    BodyOut out{{}, budget == 0 ? std::numeric_limits<uint64_t>::max() : budget};
    std::optional<fs::path> read_path;
    std::string text;
    bool readable = false;
    uint64_t digest = 0;
    bool block_shown = false;
    std::optional<DefinitionEnds> ends; // of the file last read, shared by its hits
    for (size_t index = 0; index < hits.size(); ++index) {
        const DefinitionSite& hit = hits[index];
        const std::string shown = body_shown_path(location, hit.relative_path);
        // Only the last file is kept, so hits of one file should stand together; otherwise it is
        // read again.
        if (!read_path || *read_path != hit.path) {
            // The old ends were made from the text that the next read overwrites, so they go
            // first.
            ends.reset();
            read_path = hit.path;
            readable = read_indexable_text(hit.path, text);
            digest = readable ? state::xxh64_of(text) : 0;
            ends.emplace(text::code_language_from_path(hit.path.generic_string()), text);
        }
        const uint64_t start = std::max<uint64_t>(hit.line, 1);
        if (!readable) {
            // `one_line` counts the hit whether or not its line fitted; `not_shown` only when it
            // did not.
            if (!out.fit(shown + ":" + std::to_string(start) + ": " + hit.text + "\n"))
                ++result.not_shown;
            ++result.one_line;
            continue;
        }
        const size_t start_at = ends->line_start(start);
        // The outer max keeps `end` from falling before `start`. When the file has become shorter
        // than the hit's line, the end of the text stands in for the position, body_lines gives
        // nothing, and the hit gets the "past end" note.
        const uint64_t end = std::max<uint64_t>(
            start, ends->end_line(start_at == std::string_view::npos ? text.size() : start_at,
                                  static_cast<uint32_t>(std::min<uint64_t>(start, UINT32_MAX))));
        const std::vector<std::string_view> lines = body_lines(text, start_at, start, end);
        const uint64_t count = lines.size();
        // The offset is only ever the count of the definition's lines already seen, as the
        // continuation note offers it: read also as an absolute line number, an offset would mean
        // two places at once, and a page could skip lines unseen.
        const uint64_t skip = std::min(offset, count);
        uint64_t shown_count = count - skip;
        if (limit != 0 && limit < shown_count)
            shown_count = limit;
        // Reached when the offset covers all the lines, as with offset 12 on a 12-line definition.
        // No block and no read record result.
        if (shown_count == 0) {
            (void)out.fit(shown + ":" + std::to_string(start) + "-" + std::to_string(end) + ": offset " +
                          std::to_string(offset) + " past end (" + std::to_string(count) + " lines)\n");
            continue;
        }
        const uint64_t first = start + skip;
        const uint64_t last = first + shown_count - 1;
        const bool partial = skip > 0 || last != end;
        // An upper guess at the block's size: the first line's number is taken to be as long as
        // the last one's, and 3 stands for the colon, the dash and the line feed.
        uint64_t estimate = out.text.size() + shown.size() + 2 * body_digits(last) + 3;
        if (partial)
            estimate += body_digits(start) + body_digits(end) + 8;
        for (uint64_t n = first; n <= last; ++n)
            estimate += lines[n - start].size() + body_digits(last) + 2;
        // The test keeps the unsigned subtraction from wrapping on a small budget.
        const uint64_t reserved = out.budget > BODY_NOTE_RESERVE ? out.budget - BODY_NOTE_RESERVE : 0;
        uint64_t line_limit = out.budget;
        if (estimate > out.budget) {
            // Only the first block may be cut to fit; once one is shown, a later definition that
            // is too large shrinks to a single line.
            if (block_shown) {
                if (!out.fit(shown + ":" + std::to_string(start) + "-" + std::to_string(end) + ": " + hit.text + "\n"))
                    ++result.not_shown;
                ++result.one_line;
                continue;
            }
            // A page that stops before the end fits but will be followed by the continuation note,
            // so room is kept for it here too.
            line_limit = reserved;
        } else if (last != end && budget != 0) {
            line_limit = reserved;
        }
        block_shown = true;
        out.text += shown + ":" + std::to_string(first) + "-" + std::to_string(last);
        if (partial)
            out.text += " (of " + std::to_string(start) + "-" + std::to_string(end) + ")";
        out.text += '\n';
        uint64_t written_last = first - 1;
        for (uint64_t n = first; n <= last; ++n) {
            const std::string line = text::utf8_lossy(lines[n - start]);
            // Checked again for each line, because replacing invalid UTF-8 can make a line longer
            // than the estimate assumed.
            if (out.text.size() + body_digits(n) + line.size() + 2 > line_limit)
                break;
            out.text += std::to_string(n);
            out.text += '\t';
            out.text += line;
            out.text += '\n';
            written_last = n;
        }
        if (written_last < end) {
            const std::string note =
                start == 1 ? "… the definition goes on to line " + std::to_string(end) + ": read offset=" +
                                 std::to_string(written_last) + " for the rest\n"
                           : "… the definition goes on to line " + std::to_string(end) + ": read offset=" +
                                 std::to_string(written_last) + " (no symbol) or symbol offset=" +
                                 std::to_string(written_last - start + 1) + "\n";
            (void)out.fit(note);
        }
        // Records only lines that were really written, so those cut by the budget do not count as
        // seen. The digest ties the record to the file text as it was read.
        if (written_last >= first)
            result.read.push_back({index, first, written_last, digest});
    }
    // Added without asking fit, so the count of hits left out appears even when the budget is used
    // up.
    if (result.not_shown > 0)
        out.text += "… " + std::to_string(result.not_shown) + " more not shown\n";
    result.text = std::move(out.text);
    return result;
}

} // namespace quarnel::tools
