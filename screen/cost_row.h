// screen/cost_row.h: what the session has cost and how full the context is: the context item of
// the status line ("context 12.3k/200k · 6%") and the cost row drawn above the status line when
// there is room, which then takes the context item over. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "render/status_line_writer.h"

namespace quarnel::screen {

// The figures of the context item.
struct ContextView {
    uint64_t used = 0; // the last exchange's input and output; 0 when its input was 0
    std::optional<uint64_t> window;
    uint64_t threshold = app::COMPACTION_THRESHOLD_BUILT_IN;
    bool operator==(const ContextView&) const = default;
};
ContextView context_view_from(const app::AppState& state);

// Whether the session compacts by itself before a window of `window` tokens fills.
bool compaction_applies(uint64_t threshold, uint64_t window);

// Adds the context item (nothing when there is nothing to say).
void status_context_item(const ContextView& context, bool translates, render::StatusLineWriter& writer);

// The figures of the cost row.
struct CostView {
    uint64_t width = 80;
    bool translates = false;
    uint64_t total = 0; // units of 10^-12 dollars
    bool unpriced = false;
    bool web_cost_unknown = false;
    ContextView context;
};
CostView cost_view_from(const app::AppState& state);

// The frame draws the cost row above the status line: 20 rows, 100 cells, something to say, no
// side panel.
bool cost_row_wanted(const app::AppState& state, bool side_panel_shown);

// Writes the whole row: "~$1.23 + unpriced · web cost unknown · context …", all in dim.
void cost_row_build(const CostView& view, std::string_view dim, std::string_view reset, std::string& line);
void cost_row_draw(const app::AppState& state, std::string& line);

} // namespace quarnel::screen
