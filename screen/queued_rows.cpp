// screen/queued_rows.cpp: steering and queued message rows.
#include "screen/queued_rows.h"

#include <algorithm>

#include "console/width.h"
#include "app/recall_state.h"
#include "render/text_fit.h"
#include "screen/live_rows.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/lines.h"

namespace quarnel::screen {

namespace {

// Draws one row for each message waiting above the prompt. queued_rows_draw fixes how many rows
// may show, walks the steering queue and then the queued one with a single running index, and
// hands the hint to the last shown row only. queued_rows_hint picks that hint from the state of
// the turn, and message_row_draw shares the width between label, attachment names, text and hint.
bool shell_command_runs(const app::AppState& state)
{
    return std::any_of(state.live.tool_rows.begin(), state.live.tool_rows.end(),
                       [](const app::ToolCallRow& row) { return label_names_shell(row.label); });
}

} // namespace

std::string_view queued_rows_hint(const app::AppState& state)
{
    // Anything already in the prompt, text or attachment, removes the hint.
    if (!state.input.text.empty() || !state.attachments.empty())
        return {};
    const std::string_view edit = state::translate_ui_text(" \xC2\xB7 \xE2\x86\x91 edit");
    const std::string_view now = state::translate_ui_text(" \xC2\xB7 \xE2\x86\x91 edit \xC2\xB7 Enter now");
    const bool queued = !state.queued_messages.empty();
    switch (state.turn_running) {
    case 0:
        // With no turn running, Enter is offered only when a message is queued and no switch is in
        // flight.
        return queued && state.switches_in_flight == 0 ? now : edit;
    case 1: {
        const bool subagent_live = std::any_of(state.live.subagents.begin(), state.live.subagents.end(),
                                               [](const app::SubagentBrief& agent) { return agent.live(); });
        // A live subagent decides the hint before shell commands or queued messages are looked at.
        if (subagent_live)
            return state.live.task_runner ? now
                                          : state::translate_ui_text(" \xC2\xB7 after the subagents \xC2\xB7 \xE2\x86\x91 edit");
        return shell_command_runs(state) || queued ? now : edit;
    }
    default:
        return edit;
    }
}

void message_row_draw(const app::AppState& state, std::string_view label, std::string_view text,
                      std::span<const std::string> attachments, std::string_view hint, uint64_t width,
                      std::string& line)
{
    const app::Theme& theme = state.theme;
    line += role(theme, ROLE_DIM);
    const uint64_t c = render::push_text_ellipsized(line, label, width);
    const text::MaybeOwnedText first = text::display_safe_text(text::first_text_line(text));
    const std::string_view shown = first.view();
    std::vector<text::MaybeOwnedText> names;
    uint64_t names_width = 0;
    for (const std::string& name : attachments) {
        names.push_back(text::display_safe_text(name));
        // Each name after the first costs one more cell for the space that joins it.
        names_width += console::styled_text_width(names.back().view()) + (names.size() > 1 ? 1 : 0);
    }
    const uint64_t lead = console::styled_text_width(render::text_fit_width(shown, 8));
    // The cells the content must keep before the hint may stay, 8 at most. With 30 cells left
    // after the label, a long text and a 20-cell hint, 8 + 20 fits, so the hint stays and the text
    // gets 10.
    const uint64_t minimum = std::min<uint64_t>(8, (!shown.empty() && !names.empty() ? 3 : 0) + names_width + lead);
    const uint64_t hint_width = console::styled_text_width(hint);
    const uint64_t left = width > c ? width - c : 0;
    const bool hint_kept = left >= minimum + hint_width;
    uint64_t room = hint_kept ? left - hint_width : left;
    if (names.empty()) {
        push_text_cut(line, shown, room);
    } else if (room > 0) {
        push_text_cut(line, names[0].view(), room);
        size_t next = 1;
        // Another name needs at least two cells, the joining space and one of its own. The text
        // follows only when the loop got through all the names, and needs more than the 3 cells of
        // its separator.
        for (; next < names.size() && room >= 2; ++next) {
            push_text_cut(line, " ", room);
            push_text_cut(line, names[next].view(), room);
        }
        if (next == names.size() && !shown.empty() && room > 3) {
            push_text_cut(line, " \xC2\xB7 ", room);
            push_text_cut(line, shown, room);
        }
    }
    if (hint_kept && !hint.empty()) {
        if (colours_on(theme))
            line += ITALIC;
        line += hint;
    }
    line += theme.reset;
}

void queued_rows_draw(const app::AppState& state, render::FrameLines& lines, uint64_t width)
{
    // An open recall window takes priority: 20 terminal rows leave 8 for messages, and 12 or fewer
    // leave none. The test also keeps the unsigned subtraction from wrapping.
    uint64_t limit = UINT64_MAX;
    if (state.recall->open)
        limit = state.term_rows >= 12 ? state.term_rows - 12u : 0;
    const uint64_t total = state.live.steer_queue.size() + state.queued_messages.size();
    const uint64_t shown = std::min(limit, total);
    if (shown == 0)
        return;
    const std::string_view hint = queued_rows_hint(state);
    const std::string_view steer = state::translate_ui_text("\xE2\x86\xB3 steer \xC2\xB7 ");
    const std::string_view queued = state::translate_ui_text("\xE2\x8B\xAF queued \xC2\xB7 ");
    uint64_t index = 0;
    for (const app::SteerMessage& message : state.live.steer_queue) {
        // The index runs on into the second loop, so the limit and the hint's place count both
        // queues together.
        if (index == shown)
            return;
        message_row_draw(state, steer, message.text, message.attachments, index + 1 == shown ? hint : "", width,
                         render::frame_next_line(lines));
        ++index;
    }
    for (const app::QueuedMessage& message : state.queued_messages) {
        if (index == shown)
            return;
        message_row_draw(state, queued, message.text, message.attachments, index + 1 == shown ? hint : "", width,
                         render::frame_next_line(lines));
        ++index;
    }
}

} // namespace quarnel::screen
