// app/models/models_window_layout.h: where the models window stands: its height, view kind, the
// selection and scroll of its list (or of its groups of items side by side), its details pane
// and its chooser. Written by the window's frame as the terminal's size changes; UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::app {

inline constexpr uint8_t MODELS_VIEW_GROUPED = 2;

// One group of items shown as a column of the grouped view, with its own cursor and scroll.
struct ModelsWindowGroup {
    size_t first = 0; // item indexes [first, end)
    size_t end = 0;
    size_t cursor = 0;
    size_t scroll = 0;
};

// The chooser over the window: entries of two texts filtered by a typed query.
struct ModelsWindowChooser {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string query;
    size_t current = 0; // index into entries
    size_t scroll = 0;  // among the matching entries
};

struct ModelsWindowLayout {
    uint64_t height = 0;
    uint8_t view_kind = 0;
    bool compact = false;
    size_t selected = 0;
    size_t scroll = 0;
    std::vector<bool> headings; // one per item: the item is a section heading
    std::vector<ModelsWindowGroup> groups;
    size_t first_group = 0;
    size_t selected_group = 0;
    size_t details_cursor = 0;
    size_t details_scroll = 0;
    size_t details_lines = 0;
    std::optional<ModelsWindowChooser> chooser;
};

} // namespace quarnel::app
