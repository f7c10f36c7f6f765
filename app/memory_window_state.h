// app/memory_window_state.h: the memory window's record: the live facts of both scopes as rows,
// the view and filter that choose the rows shown, the header, the selection, a deletion waiting
// for its answer, the fact form, and the session's memory the window and `/memory` read and
// write through with the slot its background jobs answer in. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/confirm_state.h"

namespace quarnel::tools {
class MemoryService;
}
namespace quarnel::agent {
struct MemoryJobSlot;
}

namespace quarnel::app {

// One live fact; key, line and meta are terminal-safe, search keeps the raw text.
struct MemoryWindowRow {
    std::string key;
    std::string line;   // the text's words joined by single spaces
    std::string meta;   // "project · rev 4 · pinned · pitfall · 3h ago · source … · changed since"
    std::string search; // key, line and source, lower case
    uint64_t at = 0;    // Unix seconds of the last write
    uint32_t rev = 0;
    bool global = false;
    bool pinned = false;
    bool changed = false; // the source changed since the fact was written (project facts)
    bool gone = false;    // the source no longer exists (project facts)
};

// The classes the list narrows to, Tab stepping through them in this order.
enum class MemoryView : uint8_t { All = 0, Pinned = 1, Stale = 2, Project = 3, Global = 4 };

// A one-line input of the fact form: the cursor is a byte index on a character boundary, the
// limit the most characters typing may reach.
struct FormTextField {
    std::string text;
    size_t cursor = 0;
    size_t limit = 0;
};

enum class FactFormFocus : uint8_t { Key = 0, Text = 1, Source = 2, Scope = 3 };

inline constexpr size_t FACT_FORM_KEY_LIMIT = 100;
inline constexpr size_t FACT_FORM_TEXT_LIMIT = 1024;
inline constexpr size_t FACT_FORM_SOURCE_LIMIT = 512;

// The form a fact is written or edited in; it takes the window's keys while it exists.
struct FactForm {
    FormTextField key;
    FormTextField text;
    FormTextField source;
    std::string status; // "saving…" while a save runs, else the last save's refusal
    std::string title;
    std::optional<std::string> old_key; // the key read; none for a new fact
    bool old_global = false;            // the scope it was read from
    uint32_t revision_read = 0;
    std::optional<uint32_t> overwrite; // a refused save's stored revision the next Enter writes over
    uint8_t text_rows = 4;
    uint8_t hint_rows = 3;
    bool global = false; // the scope it is saved into
    bool saving = false;
    FactFormFocus focus = FactFormFocus::Key;
};

// A deletion waiting for its answer: the row it names and the question's buttons.
struct MemoryDeleteQuestion {
    size_t row = 0;
    ConfirmRecord confirm;
};

inline constexpr size_t MEMORY_FILTER_MAX_CHARS = 64;

struct MemoryWindow {
    bool open = false;
    bool loaded = false; // the rows were built since the window opened
    std::vector<MemoryWindowRow> rows;
    std::vector<size_t> visible; // rows passing the view and the filter, in row order
    std::string filter;          // lower case
    std::string header;          // "[pinned] · /build · 2 of 17 facts"
    MemoryView view = MemoryView::All;
    std::optional<FactForm> form;
    std::optional<MemoryDeleteQuestion> question;
    // The fact the next rebuild selects (scope global?, key), set by a save, a move and a pin.
    std::optional<std::pair<bool, std::string>> reselect;
    size_t selected = 0; // position within `visible`
    size_t top = 0;      // first position of `visible` drawn
    size_t page = 0;     // rows the last drawing showed; taken as 1 while 0
    // The session's memory, made on first use; none until then (and while the memory is off).
    std::shared_ptr<tools::MemoryService> service;
    // Where the background saves, moves, pins and deletions leave their answer.
    std::shared_ptr<agent::MemoryJobSlot> jobs;
    // Stops the session's running auto-dream pass: true when one was running; none in a run
    // that starts no passes.
    std::function<bool()> dream_stop;
};

} // namespace quarnel::app
