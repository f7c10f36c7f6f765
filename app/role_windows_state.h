// app/role_windows_state.h: the role screens' own records: the role text editor with its
// preview, the role templates list, and the review window's clarification input. The role in
// force, the previous role and the waiting draft are AppState::role_state's. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/line_editor_state.h"

namespace quarnel::app {

// Modes of the role editor: 0-2 editing the text (started from a template, the current role or
// nothing), 3 browsing the templates list, 4 previewing the edited text.
inline constexpr uint8_t ROLE_EDITOR_LIST = 3;
inline constexpr uint8_t ROLE_EDITOR_PREVIEW = 4;

struct RoleEditor {
    uint8_t mode = 0;
    std::string text;
    size_t cursor = 0; // a byte offset on a character boundary
    std::optional<size_t> from_template;
    // The text as last previewed (or as editing began): Esc while editing goes back to it.
    std::string previewed;
};

// Rows of the templates list: a template (opens in the editor), a role to preview, a heading.
inline constexpr uint8_t ROLE_ROW_TEMPLATE = 0;
inline constexpr uint8_t ROLE_ROW_PREVIEW = 1;
inline constexpr uint8_t ROLE_ROW_HEADING = 2;

struct RoleListRow {
    uint8_t kind = ROLE_ROW_TEMPLATE;
    std::string label;
    size_t entry = 0; // the entry it stands for
};

struct RoleTemplatesList {
    bool shown = false;
    bool filter_typing = false;
    bool filtering = false;
    std::string filter;
    std::vector<RoleListRow> rows;
    size_t selected = 0;
    size_t first_shown = 0;
    size_t page_rows = 10;
};

// The review window's input: mode 2 is reviewing; any other value is typing a clarification.
inline constexpr uint8_t ROLE_REVIEW_READING = 2;

struct RoleReview {
    uint8_t mode = ROLE_REVIEW_READING;
    std::string clarification;
    size_t cursor = 0;
    bool busy = false; // a draft request runs
};

// The roles list window (`/role --presets`, `/role --history`, p in the role window): the rows
// of the last load (recent roles first, then, outside history mode, the templates and role files),
// the rows the filter lets through, the selected one, and the load it waits for by the window's
// generation.
struct RoleChoice {
    std::string name;
    std::string tag;
    std::string text;  // in the UI language
    std::string other; // in the other language (built-in templates only)
    bool recent = false; // a recent role rather than a template or role file
    bool operator==(const RoleChoice&) const = default;
};
struct RoleChoiceList {
    bool history = false;
    bool loading = false;
    uint64_t generation = 0;
    std::vector<RoleChoice> rows;
    std::vector<size_t> visible; // indices into rows, in display order
    size_t selected = 0;         // index into visible
    std::string filter;
    bool filter_focus = false;
    // `/role --preset SLUG` for a name that is no built-in: looked up among the role files once
    // they are loaded.
    std::optional<std::string> pending_slug;
};

// One role text shown whole (the preview) or being changed (the editor): the row of the list it
// came from, its name and tag for the title (both empty for the person's own text).
struct RoleTemplateView {
    std::string name;
    std::string tag;
    std::string text;
    std::optional<size_t> row;
    bool editing = false;
    LineEditor editor;
};

struct RoleWindowsState {
    // The preview or editor of the roles list window; a in the preview stages its text.
    std::optional<RoleTemplateView> template_view;
    std::optional<RoleEditor> editor;
    RoleTemplatesList templates;
    std::optional<RoleReview> review;
    RoleChoiceList choices;
};

// Sheet kinds of the role templates screens (the role window kinds are SHEET_SESSION_ROLE and
// SHEET_REVIEW_ROLE).
inline constexpr uint8_t SHEET_ROLE_TEMPLATES = 0;
inline constexpr uint8_t SHEET_RECENT_ROLES = 1;

} // namespace quarnel::app
