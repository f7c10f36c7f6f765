// agent/sessions/marks.h: the sessions' `marks` file beside the journals: one line per session
// that is pinned or noted (ID, tab, 0 or 1, tab, note). One reader and writer; callers change it
// as load, edit, save under the named lock "the sessions' marks". Any thread.
#pragma once

#include "platform/error.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

inline constexpr std::string_view MARKS_FILE_NAME = "marks";
inline constexpr std::string_view MARKS_LOCK_NAME = "the sessions' marks";
inline constexpr uint64_t MARKS_LOCK_WAIT_SECONDS = 1;

struct SessionMark {
    std::string id;
    std::string note;
    bool pinned = false;
    bool operator==(const SessionMark&) const = default;
};

// The marks in file order. A missing file, or one that is not UTF-8, holds none; a file that
// exists but cannot be read is an error, so that a save never replaces it with an empty list.
Result<std::vector<SessionMark>> session_marks_load(const std::filesystem::path& session_dir);

// The first mark of the id, or a new one (not pinned, no note) appended.
SessionMark& session_marks_entry(std::vector<SessionMark>& marks, std::string_view id);

// Drops the marks that are neither pinned nor noted and replaces the file atomically.
Result<void> session_marks_save(const std::vector<SessionMark>& marks, const std::filesystem::path& session_dir);

} // namespace quarnel::agent
