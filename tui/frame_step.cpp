// tui/frame_step.cpp: the frame step and the last flush.
#include "tui/frame_step.h"

#include <algorithm>

#include "console/width.h"
#include "platform/file.h"
#include "state/settings/permission_mode.h"

namespace quarnel::tui {

namespace {

constexpr std::string_view INPUT_MARK = "\xe2\x80\xba "; // "› "

// Transcript lines from `printed_upto` on; a transcript that was cleared starts again at its
// first line.
std::vector<std::string> pending_history(const UiContext& ui)
{
    const app::AppState& state = *ui.app.state;
    const uint64_t first = state.transcript_dropped;
    const uint64_t end = first + state.transcript.size();
    uint64_t from = std::clamp(ui.printed_upto, first, end);
    if (ui.printed_upto > end)
        from = first;
    return {state.transcript.begin() + ptrdiff_t(from - first), state.transcript.end()};
}

void history_consumed(UiContext& ui)
{
    const app::AppState& state = *ui.app.state;
    ui.printed_upto = state.transcript_dropped + state.transcript.size();
}

} // namespace

FrameLines frame_build(const UiContext& ui)
{
    const app::AppState& state = *ui.app.state;
    FrameLines lines;
    lines.history = pending_history(ui);
    // FIXME: the prompt area's drawing replaces these interim rows: one row per line of the
    // input, the cursor on its line, and the permission mode under them.
    const std::string_view text = state.input.text;
    const size_t cursor = std::min(state.input.cursor, text.size());
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view mark = start == 0 ? INPUT_MARK : std::string_view("  ");
        if (cursor >= start && cursor <= end) {
            lines.cursor_row = lines.live.size();
            lines.cursor_col = console::styled_text_width(mark) +
                               console::styled_text_width(text.substr(start, cursor - start));
        }
        lines.live.push_back(std::string(mark) + std::string(text.substr(start, end - start)));
        if (end == text.size())
            break;
        start = end + 1;
    }
    if (state.models.permission_mode)
        lines.live.push_back("  permissions " +
                             std::string(state::permit_mode_word(state.models.permission_mode->effective())));
    return lines;
}

Result<void> tui_frame_step(UiContext& ui, int output_fd, app::Instant now)
{
    const FrameLines lines = frame_build(ui);
    console::ScreenFrame frame;
    frame.history_lines = lines.history;
    frame.live_lines = lines.live;
    frame.cursor_row = lines.cursor_row;
    frame.cursor_col = lines.cursor_col;
    const std::string_view bytes = ui.screen->draw(frame);
    if (!bytes.empty()) {
        QUARNEL_TRY(platform::write_all(output_fd, bytes));
        ui.last_frame_at = now;
    }
    history_consumed(ui);
    ui.dirty = false;
    return {};
}

Result<void> tui_final_flush(UiContext& ui, int output_fd, bool at_exit)
{
    std::string bytes;
    const std::vector<std::string> history = pending_history(ui);
    if (!history.empty() && at_exit && ui.screen->fullscreen()) {
        // The farewell prints the whole history; nothing is drawn on a screen about to go.
        for (const std::string& line : history)
            console::history_push_line(ui.screen->view()->history, line);
        history_consumed(ui);
    } else if (!history.empty()) {
        console::ScreenFrame frame;
        frame.history_lines = history;
        bytes += ui.screen->draw(frame);
        history_consumed(ui);
    }
    bytes += at_exit ? ui.screen->farewell() : ui.screen->release();
    if (bytes.empty())
        return {};
    return platform::write_all(output_fd, bytes);
}

} // namespace quarnel::tui
