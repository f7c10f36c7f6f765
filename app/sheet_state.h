// app/sheet_state.h: the text viewer window (a sheet): its document, the cached wrapped row counts
// of its entries and its view. The key handlers move the view; the drawer lays it out. UI thread.
#pragma once

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::app {

inline constexpr uint8_t SHEET_VIEW_KIND_ROLE_TEMPLATES = 0;
inline constexpr uint8_t SHEET_VIEW_KIND_KEYS_TABLE = 3;
inline constexpr uint8_t SHEET_VIEW_KIND_TRANSCRIPT = 10;
inline constexpr uint8_t SHEET_VIEW_KIND_NEXT_STEP = 15;
inline constexpr uint8_t SHEET_VIEW_KIND_WHOLE_QUESTION = 16;
inline constexpr uint8_t SHEET_VIEW_KIND_SUBAGENTS = 19;
inline constexpr uint8_t SHEET_VIEW_KIND_JOB_OUTPUT = 20;
inline constexpr uint8_t SHEET_VIEW_KIND_REPOSITORY_FILE = 21;
inline constexpr uint8_t SHEET_VIEW_KIND_LINEAR_ISSUE = 26;
inline constexpr uint8_t SHEET_VIEW_KIND_NONE = 28;

// What a sheet shows, as the byte stored in `SheetState::kind`: `RoleTemplate` keeps its flag (0 a
// template, 1 a recent role) in the byte, every other kind is 2 plus its place in the list.
enum class SheetKind : uint8_t {
    RoleTemplate = 0,
    RoleTemplateRecent = 1,
    SessionCommands = 2,
    Keys = 3,
    ModelTools = 4,
    Subagents = 5,
    McpServers = 6,
    Context = 7,
    UsageReport = 8,
    Permissions = 9,
    Transcript = 10,
    Session = 11,
    SessionRole = 12,
    ReviewRole = 13,
    NextStep = 15,
    Goal = 16,
    Changes = 17,
    File = 18,
    Subagent = 19,
    Job = 20,
    Git = 21,
    Memory = 22,
    Schedule = 23,
    Skills = 24,
    Stats = 25,
    Linear = 26,
    Rsi = 27,
};

// One logical line of a sheet and the theme role (index into the 25 roles) it is drawn in.
struct SheetEntry {
    std::string text;
    uint8_t role = 0;
};

struct SheetState {
    bool open = false;
    uint8_t kind = SHEET_VIEW_KIND_NONE;
    std::string title;
    std::string key_line;
    std::vector<SheetEntry> entries;
    // Wrapped rows of the first row_counts.size() entries, made for counted_width.
    std::vector<uint64_t> row_counts;
    uint64_t counted_width = 0;
    // The view, written by the drawer each frame.
    uint64_t first_row = 0;
    uint64_t view_width = 0;
    uint64_t total_rows = 0;
    uint64_t height = 0;
    uint64_t body_rows = 0;
    // One-shot requests, cleared when the drawer reads them.
    bool show_selected = false;
    size_t selected_entry = 0;
    bool follow_end = false;
    bool go_to_find = false; // jump to the last match of find_text
    // The find bar is being typed into (find_text is its query).
    bool find_typing = false;
    std::string find_text;
    bool find_highlight_off = false;
    // A window's own key line; when set it stands in place of the kind's.
    std::string hint;
    // A window's own text at the right of the top line; when set it stands in place of the
    // scroll position.
    std::string position;
};

// How far the transcript sheet has followed the output log: the log's pushed counter and the sheet
// lines that came from log entries at the last fill (the live texts follow them), the live texts'
// lengths then, and when it was.
struct TranscriptSheetFill {
    uint64_t seen = 0;
    size_t settled = 0;
    size_t thinking_bytes = 0;
    size_t answer_bytes = 0;
    std::optional<std::chrono::steady_clock::time_point> at;
};

// Whether the sheet is open on that kind.
inline bool sheet_shows(const SheetState& sheet, SheetKind kind)
{
    return sheet.open && sheet.kind == static_cast<uint8_t>(kind);
}

// Closes the sheet when it is open on that kind.
inline void sheet_close_if(SheetState& sheet, SheetKind kind)
{
    if (sheet_shows(sheet, kind)) {
        sheet.open = false;
        sheet.kind = SHEET_VIEW_KIND_NONE;
    }
}

} // namespace quarnel::app
