// agent/sessions/marks.h: the pins and notes the person gives past sessions, kept in the file
// `marks` of a project's sessions directory, one "ID<TAB>PIN<TAB>NOTE" line per session. A change
// is load, edit, save under the caller's named data lock; the functions themselves lock nothing.
#pragma once

#include "platform/error.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quarnel::agent {

struct SessionMark {
    std::string id;
    std::string note;
    bool pinned = false;
    bool operator==(const SessionMark&) const = default;
};

// The marks in file order. Never fails: a missing, unreadable or non-UTF-8 file gives none, and
// a line without a tab or with an empty id is passed over.
std::vector<SessionMark> session_marks_load(const std::filesystem::path& session_dir);

// The first mark of `id`, or a new one (not pinned, no note) appended at the end.
SessionMark& session_marks_entry(std::vector<SessionMark>& marks, const std::string& id);

// Drops the marks neither pinned nor noted, then replaces the file atomically with the rest.
Result<void> session_marks_save(std::vector<SessionMark>& marks, const std::filesystem::path& session_dir);

} // namespace quarnel::agent
