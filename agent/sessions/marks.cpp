#include "agent/sessions/marks.h"

#include "state/fs/atomic_write.h"
#include "state/fs/text_file.h"
#include "text/lines.h"
#include "text/utf8.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

// A few lines per pinned or noted session; a larger file is not ours.
constexpr size_t MARKS_MAX_BYTES = 16u << 20;

std::filesystem::path marks_path(const std::filesystem::path& session_dir) { return session_dir / "marks"; }

} // namespace

std::vector<SessionMark> session_marks_load(const std::filesystem::path& session_dir)
{
    const Result<std::string> text = state::read_text_file(marks_path(session_dir).string(), MARKS_MAX_BYTES);
    std::vector<SessionMark> marks;
    if (!text || !text::utf8_is_valid(*text))
        return marks;
    for (const std::string_view line : text::split_lines_trim_cr(*text)) {
        const size_t first = line.find('\t');
        if (first == std::string_view::npos || first == 0)
            continue;
        SessionMark mark;
        mark.id = std::string(line.substr(0, first));
        const std::string_view rest = line.substr(first + 1);
        const size_t second = rest.find('\t');
        mark.pinned = rest.substr(0, second) == "1";
        if (second != std::string_view::npos)
            mark.note = std::string(rest.substr(second + 1));
        marks.push_back(std::move(mark));
    }
    return marks;
}

SessionMark& session_marks_entry(std::vector<SessionMark>& marks, const std::string& id)
{
    auto found = std::ranges::find(marks, id, &SessionMark::id);
    if (found != marks.end())
        return *found;
    marks.push_back(SessionMark{id, "", false});
    return marks.back();
}

Result<void> session_marks_save(std::vector<SessionMark>& marks, const std::filesystem::path& session_dir)
{
    std::erase_if(marks, [](const SessionMark& mark) { return !mark.pinned && mark.note.empty(); });
    std::string text;
    for (const SessionMark& mark : marks) {
        // A line break would split the mark into two lines, the second one read as a mark of
        // its own; an id that holds one, or a tab, could not be read back at all.
        if (mark.id.empty() || mark.id.find_first_of("\t\r\n") != std::string::npos)
            continue;
        text += mark.id;
        text += mark.pinned ? "\t1\t" : "\t0\t";
        for (const char c : mark.note)
            text += c == '\n' || c == '\r' ? ' ' : c;
        text += '\n';
    }
    return state::write_file_atomic(marks_path(session_dir), text);
}

} // namespace quarnel::agent
