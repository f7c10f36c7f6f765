/*
 * Scans a directory for recently written journals, pulls the memory blocks out of their lines and
 * tallies the entries by key. File times do two jobs: they select the journals inside the window,
 * and they become the newest time recorded for each key. Selection finishes before any journal is
 * read. Problems with single files are passed over, so the result covers what could be read.
 */
#include "agent/memory/citations.h"

#include "agent/memory/journal_lines.h"
#include "agent/memory/recall/memory_block.h"
#include "text/utf8.h"

#include <chrono>
#include <limits>
#include <system_error>
#include <vector>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view OPEN_TAG = "<memory from=\"quarnel\">";
// The same tag as it looks inside a JSON string, where its quotes carry backslashes.
constexpr std::string_view OPEN_TAG_ESCAPED = R"(<memory from=\"quarnel\">)";

// Works in one pass from left to right and doesn't search replaced text again. The search text
// must not be empty, because the position would then never advance.
std::string citation_replace(std::string text, std::string_view from, std::string_view to)
{
    std::string out;
    size_t at = 0;
    for (size_t found = text.find(from); found != std::string::npos; found = text.find(from, at)) {
        out.append(text, at, found - at);
        out += to;
        at = found + from.size();
    }
    out.append(text, at);
    return out;
}

} // namespace

JournalCitations memory_journal_citations(const fs::path& dir, uint64_t days, uint64_t now_ms)
{
    JournalCitations found;
    found.days = days;
    uint64_t start = 0;
    if (days != 0) {
        // Guards the multiplication by 86400, and the next step guards the subtraction: a window
        // longer than the time since 1970 starts at 0 and so takes in every file.
        const uint64_t span = days > std::numeric_limits<uint64_t>::max() / 86400 ? std::numeric_limits<uint64_t>::max()
                                                                                  : days * 86400;
        const uint64_t now = now_ms / 1000;
        start = now > span ? now - span : 0;
    }
    std::vector<std::pair<fs::path, uint64_t>> kept;
    // The error code form doesn't throw. A missing directory gives no files, and an error midway
    // ends the listing but keeps what was already found.
    std::error_code failed;
    for (fs::directory_iterator it(dir, failed), end; !failed && it != end; it.increment(failed)) {
        const fs::path& path = it->path();
        // "x.jsonl" has the extension; ".jsonl" alone has none.
        if (path.extension() != ".jsonl" || path.stem().empty())
            continue;
        std::error_code stat_failed;
        // Looks at the entry itself, not at what a link points to, so linked journals are left
        // out.
        const fs::file_status status = fs::symlink_status(path, stat_failed);
        if (stat_failed || fs::is_directory(status) || fs::is_symlink(status))
            continue;
        const fs::file_time_type written = fs::last_write_time(path, stat_failed);
        if (stat_failed)
            continue;
        const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::file_clock::to_sys(written).time_since_epoch())
                                    .count();
        // A time before 1970 becomes 0 instead of a huge unsigned number that would pass as very
        // recent.
        const uint64_t time = seconds < 0 ? 0 : uint64_t(seconds);
        if (time >= start)
            kept.emplace_back(path, time);
    }
    for (const auto& [path, time] : kept) {
        bool opened = journal_lines_each(path, 16384, JOURNAL_LINE_MAX * 64, [&](std::string_view line) {
            if (!text::utf8_is_valid(line))
                return false;
            // A cheap test on the raw line, so lines without a block are never copied.
            if (line.find(OPEN_TAG_ESCAPED) == std::string_view::npos && line.find(OPEN_TAG) == std::string_view::npos)
                return true;
            std::string text(line);
            // Only line breaks and quotes are unescaped, enough to turn the escaped tag back into
            // its plain form for the block parser.
            if (text.find("\\n") != std::string::npos || text.find("\\\"") != std::string::npos)
                text = citation_replace(citation_replace(std::move(text), "\\n", "\n"), "\\\"", "\"");
            for (const MemoryBlockEntry& entry : memory_blocks_in_text(text)) {
                // A new key starts at zero. Each appearance counts, even several in one journal.
                uint32_t& count = found.counts[entry.key];
                if (count != std::numeric_limits<uint32_t>::max())
                    ++count;
                uint64_t& newest = found.newest[entry.key];
                // Directory order is unspecified, so the later time has to be picked explicitly.
                newest = std::max(newest, time);
            }
            return true;
        });
        if (opened)
            ++found.journals;
    }
    return found;
}

} // namespace quarnel::agent
