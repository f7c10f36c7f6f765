/*
 * Streams a file line by line through a fixed buffer, joining lines that cross reads and dropping
 * those over a limit, so memory stays bounded however long a line is.
 */
#include "agent/memory/journal_lines.h"

#include <fstream>
#include <string>
#include <vector>

namespace quarnel::agent {

bool journal_lines_each(const std::filesystem::path& path, size_t chunk, size_t max_line,
                        const std::function<bool(std::string_view line)>& line)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<char> buffer(chunk == 0 ? 8192 : chunk);
    std::string pending;
    bool overlong = false; // the current line passed the limit: its rest is dropped
    while (in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        const size_t got = size_t(in.gcount());
        if (got == 0)
            break;
        std::string_view part(buffer.data(), got);
        while (!part.empty()) {
            const size_t feed = part.find('\n');
            const std::string_view piece = part.substr(0, feed);
            if (!overlong) {
                // The line feed counts once it is seen: with a limit of 8, seven bytes plus the
                // feed pass and eight plus the feed do not.
                if (pending.size() + piece.size() + (feed == std::string_view::npos ? 0 : 1) > max_line) {
                    overlong = true;
                    pending.clear();
                } else {
                    pending.append(piece);
                }
            }
            if (feed == std::string_view::npos)
                break;
            part.remove_prefix(feed + 1);
            // The view points into `pending`, which is cleared right after, so a callback must
            // copy what it keeps. Stopping early still returns true, as the file was opened.
            if (!overlong && !line(pending))
                return true;
            pending.clear();
            overlong = false;
        }
    }
    if (!overlong && !pending.empty())
        (void)line(pending);
    return true;
}

} // namespace quarnel::agent
