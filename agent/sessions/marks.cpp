// agent/sessions/marks.cpp: the marks file's lines read and written.
#include "agent/sessions/marks.h"

#include "state/fs/atomic_write.h"
#include "state/fs/text_file.h"
#include "text/utf8.h"

namespace quarnel::agent {

namespace {

// A marks file holds one short line per session; anything past this is not ours.
constexpr size_t MARKS_MAX_BYTES = 16 * 1024 * 1024;

} // namespace

Result<std::vector<SessionMark>> session_marks_load(const std::filesystem::path& session_dir)
{
    const std::filesystem::path path = session_dir / MARKS_FILE_NAME;
    Result<std::string> read = state::read_text_file(path.string(), MARKS_MAX_BYTES);
    if (!read) {
        if (read.error().kind() == ErrorKind::NotFound)
            return std::vector<SessionMark>{};
        return std::unexpected(Error(read.error().kind(), path.string() + ": " + read.error().message()));
    }
    std::vector<SessionMark> marks;
    if (!text::utf8_is_valid(*read))
        return marks;
    std::string_view rest = *read;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos || tab == 0)
            continue;
        SessionMark mark;
        mark.id = std::string(line.substr(0, tab));
        std::string_view after = line.substr(tab + 1);
        const size_t second = after.find('\t');
        mark.pinned = after.substr(0, second) == "1";
        if (second != std::string_view::npos)
            mark.note = std::string(after.substr(second + 1));
        marks.push_back(std::move(mark));
    }
    return marks;
}

SessionMark& session_marks_entry(std::vector<SessionMark>& marks, std::string_view id)
{
    for (SessionMark& mark : marks)
        if (mark.id == id)
            return mark;
    marks.push_back(SessionMark{std::string(id), {}, false});
    return marks.back();
}

Result<void> session_marks_save(const std::vector<SessionMark>& marks, const std::filesystem::path& session_dir)
{
    std::string text;
    for (const SessionMark& mark : marks) {
        if (!mark.pinned && mark.note.empty())
            continue;
        text += mark.id;
        text += mark.pinned ? "\t1\t" : "\t0\t";
        text += mark.note;
        text += '\n';
    }
    return state::write_file_atomic(session_dir / MARKS_FILE_NAME, text);
}

} // namespace quarnel::agent
