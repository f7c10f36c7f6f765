// app/role_windows_state.h: the role screens' own records: the roles list window with its
// filter, and the preview or editor of one role text. The role in force, the previous role and
// the waiting draft are AppState::role_state's. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/line_editor_state.h"

namespace quarnel::app {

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
    RoleChoiceList choices;
};

} // namespace quarnel::app
