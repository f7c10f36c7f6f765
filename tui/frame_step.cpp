// tui/frame_step.cpp: the frame step, the welcome at start and the last flush.
#include "tui/frame_step.h"

#include <algorithm>
#include <span>

#include "app/apply_event.h"
#include "app/commands_picker_state.h"
#include "app/frame_state.h"
#include "app/notices.h"
#include "platform/file.h"
#include "platform/terminal.h"
#include "console/fullscreen_view.h"
#include "keys/setup_wizard.h"
#include "render/theme/recolour.h"
#include "render/theme/theme.h"
#include "screen/frame_build.h"
#include "screen/input_rule.h"
#include "screen/side_panel.h"
#include "screen/side_panel_refresh.h"
#include "screen/welcome_banner.h"
#include "state/env_source.h"
#include "text/terminal_safe.h"
#include "tools/jobs/job_table.h"
#include "transcript/window_title.h"
#include "tui/main_loop.h"
#include "tui/notes_surface.h"
#include "app/background_windows_state.h"
#include "app/side_panel_state.h"

namespace quarnel::tui {

namespace {

// Seconds an ended background job stays listed when the settings name no keep time.
constexpr uint32_t JOBS_KEEP_DEFAULT_S = 600;
// The rows above the live area the full-screen view offers an overlay.
constexpr uint64_t FULLSCREEN_ROWS_ABOVE = 10;

// Where the transcript lines from `printed_upto` on begin in the transcript; a transcript that
// was cleared starts again at its first line, also when it has grown past the old position
// before the next frame (a resumed session's history).
size_t pending_first(const UiContext& ui)
{
    const app::AppState& state = *ui.app.state;
    if (ui.printed_session != state.session_change_count)
        return 0;
    const uint64_t first = state.transcript_dropped;
    const uint64_t end = first + state.transcript.size();
    uint64_t from = std::clamp(ui.printed_upto, first, end);
    if (ui.printed_upto > end)
        from = first;
    return size_t(from - first);
}

// Those lines, borrowed from the transcript.
std::span<const std::string> pending_history(const UiContext& ui)
{
    return std::span<const std::string>(ui.app.state->transcript).subspan(pending_first(ui));
}

// A frame's new history: the full-screen view keeps these lines where the transcript has them.
void frame_history_set(console::ScreenFrame& frame, const UiContext& ui)
{
    frame.history_lines = pending_history(ui);
    frame.history_source = &ui.app.state->transcript;
    frame.history_source_first = pending_first(ui);
}

void history_consumed(UiContext& ui)
{
    const app::AppState& state = *ui.app.state;
    ui.printed_upto = state.transcript_dropped + state.transcript.size();
    ui.printed_session = state.session_change_count;
}

// Per-frame timers: ended background jobs past their keep time leave the table, except the one
// whose output is on screen.
void frame_tick(app::AppState& state, app::Instant now)
{
    const uint32_t keep = state.settings.jobs_keep.value_or(JOBS_KEEP_DEFAULT_S);
    const app::JobView& jobs = *state.jobs_window;
    if (keep == 0 || !jobs.table)
        return;
    std::optional<uint32_t> spared;
    const app::SheetState& sheet = state.sheet_view;
    if (sheet.open && sheet.kind == app::SHEET_VIEW_KIND_JOB_OUTPUT && jobs.follow)
        spared = jobs.follow->job;
    (void)tools::jobs_sweep_ended(*jobs.table, now, std::chrono::seconds(keep), spared);
}

} // namespace

void tui_frame_start(UiContext& ui, const FrameStart& start)
{
    app::AppState& state = *ui.app.state;
    state.frame->fullscreen = ui.screen->fullscreen();
    state.frame->sign_in_pending = start.sign_in_pending;
    std::optional<std::string> shown;
    if (start.working_dir) {
        state.frame->working_dir = start.working_dir->string();
        state.frame->working_dir_text = screen::display_path(state.frame->working_dir, start.home.value_or(""));
        shown = state.frame->working_dir_text;
        state.frame->git = screen::git_facts_read(*start.working_dir);
    }
    app::app_hooks(ui.app).welcome_logo_draw = [](app::AppState& s, std::string_view version) {
        screen::welcome_logo_draw(s, version);
    };
    if (start.welcome)
        screen::welcome_screen_draw(state, shown, ui.app.version_text);
    if (start.setup_notice)
        app::app_push_notice_plain(state, *start.setup_notice);
}

Result<void> tui_frame_step(UiContext& ui, int output_fd, app::Instant now)
{
    // The size is measured again before each frame: the resize signal reaches this thread through
    // the reader's queue, and a frame made for the old width would wrap on the new one and leave
    // the inline view's rows where its writer does not think they are (copies of the live rows).
    if (const std::optional<platform::TerminalSize> size = platform::terminal_window_size(output_fd))
        tui_resize(ui, size->cols, size->rows);
    app::AppState& state = *ui.app.state;
    state.frame->now = now;
    state.frame->fullscreen = ui.screen->fullscreen();
    frame_tick(state, now);
    notes_frame_prepare(ui, now);
    // The set-up guide shows its lists as the machine has them when its accounts changed.
    keys::setup_wizard_lists_refresh(state, state::ProcessEnv());
    // The commands picker may lay its rows over the history above the live area: no more than
    // the inline writer can put back afterwards; the full-screen view redraws any row itself.
    state.commands_picker->rows_allowed_above =
        ui.screen->fullscreen() ? FULLSCREEN_ROWS_ABOVE : console::writer_borrowable_rows(ui.screen->writer());
    const size_t count = screen::frame_build(state);
    if (state.theme_drawn) {
        // The frame switched the theme: the full-screen view's kept history goes from the theme
        // that is really on screen to the new one (the transcript's own lines were done, and
        // with them the lines the view borrows from it).
        if (console::FullscreenView* view = ui.screen->view()) {
            std::string scratch;
            for (std::string& line : view->history.lines)
                render::theme_recolor_line(line, *state.theme_drawn, state.theme, scratch);
            ++view->history.generation;
        }
        state.theme_drawn.reset();
    }
    const screen::FrameCursorPosition cursor = screen::frame_cursor_query(state);
    console::ScreenFrame frame;
    frame_history_set(frame, ui);
    frame.live_lines = std::span<const std::string>(state.frame->lines.lines).first(count);
    frame.cursor_row = cursor.row;
    frame.cursor_col = cursor.column;
    frame.cursor_hidden = cursor.hidden;
    // The picker's rows above the live area go over the history rows lent to them.
    if (const app::CommandsPickerState& picker = *state.commands_picker; picker.drawn && picker.rows_above > 0) {
        frame.overlay_lines = std::span<const std::string>(picker.rows).first(picker.rows_above);
        frame.overlay_column = picker.left_column;
    }
    // A window in place of the prompt sizes itself to every free row, which in the full-screen
    // view counts the row the history would otherwise keep; so its title row stays in sight.
    frame.live_fills_screen = state.sheet_view.open || state.frame->window_top >= 0;
    if (console::FullscreenView* view = ui.screen->view();
        view && ui.panel_generation != state.side_panel->generation) {
        // The panel keeps its own lines; the view takes a copy only when they changed.
        const uint64_t panel_width = screen::side_panel_view_lines(state, ui.panel_lines);
        console::fullscreen_set_panel(*view, ui.panel_lines, screen::side_panel_roles(state.theme).dim, panel_width);
        ui.panel_generation = state.side_panel->generation;
    }
    notes_frame_hand_over(ui);
    // The flash notice is shown over the top row too, where the transcript's rows leave it in sight.
    if (console::FullscreenView* view = ui.screen->view())
        console::fullscreen_set_flash(*view, text::display_safe_text(state.flash_text).view(),
                                      state.theme.role(render::ThemeRole::Dim));
    // The header line stands over the history while the side panel is on the screen and no
    // window takes the rows (its own title is on the top row then).
    if (console::FullscreenView* view = ui.screen->view()) {
        const bool shown = state.side_panel_on && view->panel_width > 0 && !frame.live_fills_screen;
        std::string header = shown ? transcript::header_line_build(state, state.term_cols) : std::string();
        if (header != view->header_text)
            view->header_text = std::move(header);
    }
    if (std::string title = transcript::window_title_build(state); title != ui.last_title) {
        ui.screen->title_set(title);
        ui.last_title = std::move(title);
    }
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
    const std::span<const std::string> history = pending_history(ui);
    if (!history.empty() && at_exit && ui.screen->fullscreen()) {
        // The farewell prints the whole history; nothing is drawn on a screen about to go.
        const size_t first = pending_first(ui);
        for (size_t j = 0; j < history.size(); ++j)
            console::history_push_borrowed(ui.screen->view()->history, ui.app.state->transcript, first + j);
        history_consumed(ui);
    } else if (!history.empty()) {
        console::ScreenFrame frame;
        frame_history_set(frame, ui);
        bytes += ui.screen->draw(frame);
        history_consumed(ui);
    }
    // The terminal forgets this session's key before the screen goes.
    if (at_exit)
        bytes += notes_farewell(ui);
    bytes += at_exit ? ui.screen->farewell() : ui.screen->release();
    if (bytes.empty())
        return {};
    return platform::write_all(output_fd, bytes);
}

} // namespace quarnel::tui
