// session/worker/session_list.h: the sessions list of a directory (the newest 50 and every pinned
// one, pinned first) and the worker's marks job: name a session, toggle its mark, delete one. The
// marks live in the directory's `marks` file (agent/sessions/marks.h). The worker's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent/journal/live_session.h"
#include "session/fwd.h"

namespace quarnel::session {

inline constexpr size_t SESSION_LIST_RECENT = 50;
inline constexpr size_t SESSION_NAME_CHARS = 80;

// The marks job's operations, as the job's first value carries them.
enum class MarksOp : uint8_t { Name = 0, ToggleMark = 1, Delete = 2 };

struct SessionListRow {
    std::string id;
    std::string name; // terminal-safe
    bool marked = false;
    uint64_t used_ms = 0;
    // 1 marked, 2 last used today, 3 yesterday, 4 earlier.
    uint8_t date_class = 4;
    // From the catalog: the number of requests, whether the history was folded, the title.
    uint64_t requests = 0;
    bool compacted = false;
    std::string title; // terminal-safe
    // "DD.MM" of the last use, with "◆ " before it when marked.
    std::string age_text;
    // What the person knows the session by: the name and " · " when named, the number of
    // requests, " · compacted" when folded, and " · " and the title when there is one.
    std::string head_text;
    // The person's first words and the reply's, as the catalog keeps them (terminal-safe).
    std::string asked;
    std::string answered;
};

// Marked rows first, then the later last use first.
bool session_list_row_order(const SessionListRow& a, const SessionListRow& b);

// The rows of the directory's sessions, the current one left out; empty when there are none.
std::vector<SessionListRow> session_list_rows(const std::filesystem::path& dir, std::string_view current_id,
                                              uint64_t now_ms);

// The row as one line of the list.
std::string session_list_row_line(const SessionListRow& row);

// The list as the UI takes it: each row's id and line, and how the session picker shows it.
AppEventResumeListLoaded session_list_event(std::vector<SessionListRow> rows);

// A name as it is stored: control characters blanked, runs of white space one blank, trimmed,
// at most 80 characters.
std::string session_name_clean(std::string_view text);

// The notice of a pin or delete after which no other session is left to list.
inline constexpr std::string_view NO_OTHER_SESSIONS_TEXT = "there are no other sessions in this directory now";

// One marks operation: a `Notice`, or the list after a change (`ResumeListLoaded`).
AppEvent session_marks_job(const agent::LiveSession* journal, MarksOp op, std::string_view text, uint64_t now_ms);

} // namespace quarnel::session
