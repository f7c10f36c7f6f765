// screen/cost_row.cpp: the context item and the cost row.
#include "screen/cost_row.h"

#include "app/context_note.h"
#include "screen/frame_build_roles.h"
#include "state/lang/lang.h"
#include "text/number_format.h"

namespace quarnel::screen {

namespace {

// Turns the session's cost and context figures into status line text. The functions ending in
// view_from copy what they need out of the app state into plain views, and the builders write from
// those views alone. status_context_item writes the context figures into whichever writer it is
// handed, and cost_row_build uses it for the end of the cost row. cost_row_draw joins the two
// halves and adds the theme's dim role.
constexpr uint64_t UNITS_PER_PERCENT = 100;

// Rounds down and can exceed 100: 12300 of 200000 gives 6. The product is taken in 128 bits
// because used times 100 may not fit in 64, and a quotient that is too large is held at the
// maximum. The window must not be zero; the caller checks that.
uint64_t percent_of(uint64_t used, uint64_t window)
{
    const unsigned __int128 q = (unsigned __int128)used * UNITS_PER_PERCENT / window;
    return q > UINT64_MAX ? UINT64_MAX : uint64_t(q);
}

} // namespace

ContextView context_view_from(const app::AppState& state)
{
    ContextView view;
    const app::StatusFacts& facts = state.status;
    view.used = app::context_whole_tokens(state);
    if (state.context_window_known)
        view.window = state.context_window;
    view.threshold = facts.compaction_threshold;
    return view;
}

bool compaction_applies(uint64_t threshold, uint64_t window)
{
    // With the flag bit set, the remaining bits are one token count. Without it, the low 8 bits
    // are a percentage and the bits above them a token count, where zero means not set.
    if (threshold & app::COMPACTION_ABSOLUTE_BIT) {
        const uint64_t absolute = threshold & ~app::COMPACTION_ABSOLUTE_BIT;
        return absolute != 0 && absolute < window;
    }
    const uint64_t percent = threshold & 0xFF;
    const uint64_t absolute = threshold >> 8;
    if (absolute == 0)
        return percent != 0;
    if (percent == 0)
        return absolute < window;
    // With both set, a percentage up to 100 makes this true for any token count: one below the
    // window passes the second test, and one at or above it passes the first.
    return (unsigned __int128)absolute * 100 >= (unsigned __int128)window * percent || absolute < window;
}

void status_context_item(const ContextView& context, bool translates, render::StatusLineWriter& writer)
{
    if (context.used > 0) {
        writer.push_item(state::translate_message(translates, "context "));
        writer.push_count(context.used);
        if (context.window && *context.window != 0) {
            const uint64_t percent = percent_of(context.used, *context.window);
            writer.push_text("/");
            writer.push_count(*context.window);
            writer.push_text(" \u00b7 ");
            writer.push_number(percent);
            writer.push_text("%");
            // The percentage is already rounded down, so 179999 of 200000 counts as 89 and gets no
            // hint.
            if (percent >= 90 && !compaction_applies(context.threshold, *context.window))
                writer.push_text(" \u00b7 /compact");
        }
        return;
    }
    if (context.window) {
        writer.push_item(state::translate_message(translates, "context \u2013/"));
        writer.push_count(*context.window);
    }
}

CostView cost_view_from(const app::AppState& state)
{
    const app::StatusFacts& facts = state.status;
    CostView view;
    view.width = state.content_width;
    view.translates = state::lang_translates_now();
    view.total = state.session_cost;
    view.unpriced = facts.unpriced || facts.unpriced_tokens != 0 || facts.unpriced_row_tokens != 0;
    view.web_cost_unknown = facts.web_cost_unknown;
    view.context = context_view_from(state);
    return view;
}

bool cost_row_wanted(const app::AppState& state, bool side_panel_shown)
{
    if (side_panel_shown || state.term_rows < 20 || state.content_width < 100)
        return false;
    const ContextView context = context_view_from(state);
    // A known window is enough by itself, so the row can appear before any tokens are used.
    return state.session_cost != 0 || context.used != 0 || state.status.web_cost_unknown || context.window;
}

void cost_row_build(const CostView& view, std::string_view dim, std::string_view reset, std::string& line)
{
    render::StatusLineWriter writer(line, view.width);
    writer.set_no_separator();
    writer.escape(dim);
    if (view.total != 0) {
        writer.begin_item();
        writer.push_text("~");
        std::string dollars;
        text::push_cost_dollars(view.total, dollars);
        writer.push_text(dollars);
        if (view.unpriced)
            writer.push_text(" + unpriced");
    }
    if (view.web_cost_unknown)
        writer.push_item("web cost unknown");
    status_context_item(view.context, view.translates, writer);
    writer.escape(reset);
}

void cost_row_draw(const app::AppState& state, std::string& line)
{
    const FrameRoles roles = frame_roles(state.theme);
    cost_row_build(cost_view_from(state), roles.role(ThemeRole::Dim), roles.reset(), line);
}

} // namespace quarnel::screen
