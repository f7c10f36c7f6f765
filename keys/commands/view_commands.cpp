// keys/commands/view_commands.cpp: `/context`, `/sidebar` and `/auto`.
#include "keys/commands/view_commands.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "app/auto_turns.h"
#include "app/context_note.h"
#include "app/goal_view.h"
#include "app/frame_state.h"
#include "app/notices.h"
#include "app/settings/settings_follow.h"
#include "keys/commands/context_settings.h"
#include "keys/commands/auto_status.h"
#include "keys/commands/goal_slot.h"
#include "keys/slash_dispatch.h"
#include "platform/wall_clock.h"
#include "screen/side_panel.h"
#include "screen/side_panel_refresh.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "transcript/sheet_content.h"
#include "app/side_panel_state.h"
#include "app/models/models_state.h"

namespace quarnel::keys {

namespace {

constexpr std::string_view CONTEXT_USAGE =
    "`/context` \xC2\xB7 `/context compact N|off` \xC2\xB7 `/context keep N|off` \xC2\xB7 `/context window N|auto` "
    "\xC2\xB7 `/context clear N|off`";
constexpr std::string_view SIDEBAR_USAGE =
    "`/sidebar` \xE2\x80\x94 shown, wide, hidden, round, as F4 \xC2\xB7 `/sidebar on|off|wide|compact|full`";
constexpr std::string_view AUTO_USAGE =
    "`/auto` \xE2\x80\x94 where the turns you did not start stand \xC2\xB7 `/auto off|on`";

// The panel takes a column of its own from this width of a full-screen terminal on, and can be
// wide from the second.
constexpr uint16_t PANEL_COLUMNS_FROM = 120;
constexpr uint16_t WIDE_PANEL_COLUMNS_FROM = 138;
// The panel in a sheet of its own: column, text, bar and usage bar widths, and the most lines.
constexpr std::array<uint64_t, 4> SIDE_PANEL_SHEET_WIDTHS{48, 45, 23, 15};
constexpr uint64_t SIDE_PANEL_SHEET_LINES = 256;

std::vector<std::string_view> view_words(std::string_view text) { return text::split_unicode_words(text); }

KeyOutcome sidebar_store(app::AppState& state, state::SidebarMode mode)
{
    state.settings.sidebar = mode;
    state.models->follow.settings_saved.sidebar = mode;
    app::PanelLayout layout{state.term_cols, state.side_panel_on && state.frame->fullscreen, state.content_width,
                            state.side_panel_widths};
    app::panel_layout_for_sidebar(layout, mode);
    state.side_panel_widths = layout.side_panel_widths;
    state.content_width = layout.content_width;
    KeyOutcome out = outcome(OUTCOME_SIDEBAR_SET);
    out.numbers.push_back(int64_t(mode));
    return out;
}

} // namespace

KeyOutcome slash_context(app::AppState& state, std::string_view words)
{
    const std::vector<std::string_view> parts = view_words(words);
    if (parts.empty()) {
        // The sheet shows the parts last counted at once, with the note of why they may be
        // behind; an idle session then counts afresh and its gauge takes the sheet's place.
        const std::string note = app::context_parts_note(state, {});
        transcript::sheet_open(state.sheet_view, app::SheetKind::Context,
                               state::translate_ui_text(transcript::sheet_kind_title(app::SheetKind::Context)), note);
        // The sheet follows the session until the turn, fold or `!` command under way has ended.
        state.context_sheet_live = true;
        return outcome(state.turn_running == 0 ? OUTCOME_CONTEXT_GAUGE : OUTCOME_REDRAW);
    }
    if (parts.size() == 2) {
        if (parts[0] == "keep")
            return context_keep_command(state, parts[1]);
        if (parts[0] == "clear")
            return context_clear_command(state, parts[1]);
        if (parts[0] == "window")
            return context_window_command(state, parts[1]);
        if (parts[0] == "compact")
            return context_compact_command(state, parts[1]);
    }
    return slash_reply(state, CONTEXT_USAGE);
}

namespace {

// Where the screen has no column for the panel, its content shows in a sheet of its own, drawn
// without colours 48 columns wide; the same step closes that sheet.
KeyOutcome side_panel_sheet_toggle(app::AppState& state)
{
    app::SheetState& sheet = state.sheet_view;
    if (sheet.open && sheet.kind == uint8_t(app::SheetKind::Session)) {
        sheet.open = false;
        return outcome(OUTCOME_REDRAW);
    }
    const app::Instant now = std::chrono::steady_clock::now();
    const uint64_t millis = platform::unix_time_millis();
    const app::PanelInstant wall{millis / 1000, uint32_t(millis % 1000) * 1'000'000};
    app::SidePanelSnapshot snapshot;
    screen::side_panel_sources_refresh(state, wall.seconds);
    screen::side_panel_snapshot(state, false, state.side_panel->toggles, state.turn_running == 0, wall, now, snapshot);
    snapshot.widths = SIDE_PANEL_SHEET_WIDTHS;
    const screen::SidePanelRoles plain;
    std::vector<std::string> lines;
    std::vector<app::SidePanelTarget> targets;
    screen::SidePanelView view{uint64_t(std::max<uint16_t>(state.term_rows, 8)), SIDE_PANEL_SHEET_LINES, false};
    if (screen::side_panel_draw(snapshot, plain, view, lines, targets).did_not_fit) {
        view.compact_pass = true;
        screen::side_panel_draw(snapshot, plain, view, lines, targets);
    }
    // The panel pads its rows to stand its footer at the foot of the screen; a sheet needs no
    // more than one blank line between two parts. Each line kept is one item of the sheet, and
    // a panel target goes with the item of its line.
    std::string text;
    bool blank_before = false;
    std::vector<app::SidePanelTarget>& sheet_targets = state.side_panel->sheet_targets;
    sheet_targets.clear();
    uint16_t item = 0;
    for (size_t at = 0; at < lines.size(); ++at) {
        const std::string& line = lines[at];
        const bool blank = text::trim_unicode_white_space(line).empty();
        if (blank && blank_before)
            continue;
        blank_before = blank;
        if (item != 0)
            text += '\n';
        text += line;
        for (const app::SidePanelTarget& target : targets)
            if (target.line == at)
                sheet_targets.push_back({item, target.kind, target.value});
        ++item;
    }
    transcript::sheet_open(sheet, app::SheetKind::Session,
                           state::translate_ui_text(transcript::sheet_kind_title(app::SheetKind::Session)), text);
    return outcome(OUTCOME_REDRAW);
}

} // namespace

KeyOutcome sidebar_round(app::AppState& state, bool shift)
{
    using state::SidebarMode;
    if (!state.frame->fullscreen || state.term_cols < PANEL_COLUMNS_FROM)
        return side_panel_sheet_toggle(state);
    if (shift)
        return sidebar_store(state, state.settings.sidebar == SidebarMode::Compact ? SidebarMode::Auto
                                                                                   : SidebarMode::Compact);
    switch (state.settings.sidebar) {
    case SidebarMode::Off: return sidebar_store(state, SidebarMode::Auto);
    case SidebarMode::Wide: return sidebar_store(state, SidebarMode::Off);
    case SidebarMode::Compact:
    case SidebarMode::Auto:
        return sidebar_store(state, state.term_cols >= WIDE_PANEL_COLUMNS_FROM ? SidebarMode::Wide : SidebarMode::Off);
    }
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome slash_sidebar(app::AppState& state, std::string_view words)
{
    using state::SidebarMode;
    if (words.empty())
        return sidebar_round(state, false);
    if (words == "on" || words == "full" || words == "auto")
        return sidebar_store(state, SidebarMode::Auto);
    if (words == "off")
        return sidebar_store(state, SidebarMode::Off);
    if (words == "wide")
        return sidebar_store(state, SidebarMode::Wide);
    if (words == "compact")
        return sidebar_store(state, SidebarMode::Compact);
    return slash_reply(state, SIDEBAR_USAGE);
}

KeyOutcome slash_auto(app::AppState& state, std::string_view words)
{
    if (words.empty())
        return slash_reply(state, auto_status_text(state));
    if (words == "on") {
        if (!state.auto_turns.off)
            return slash_reply(state, "auto turns are on already");
        state.auto_turns.off = false;
        // The goal that `/auto off` paused runs again with the turns it was held with.
        bool resumed = false;
        if (std::exchange(state.goal_state.paused_by_auto_off, false))
            resumed = !goal_try_resume(state, goal_spend_cents(state)).has_value();
        KeyOutcome out = slash_reply(state, resumed ? "auto turns on, the goal resumed" : "auto turns on");
        if (state.turn_running == 0 && state.queued_messages.empty() && state.auto_turns.hold == app::AutoTurnOutcome::None)
            if (std::optional<app::TurnJob> job = app::auto_turn_decide(state, std::chrono::steady_clock::now())) {
                out = outcome(OUTCOME_START_TURN);
                out.job = std::move(job);
                return out;
            }
        return goal_publish(state);
    }
    if (words == "off" || words == "stop") {
        if (state.auto_turns.off)
            return slash_reply(state, "auto turns are off already \xC2\xB7 `/auto on`");
        state.auto_turns.off = true;
        // A running goal would only wait: it is paused, and `/auto on` resumes it.
        const bool paused = app::goal_running(state) && !goal_pause(state).has_value();
        state.goal_state.paused_by_auto_off = paused;
        const std::string goal = paused ? std::string(state::translate_ui_text(", the goal paused")) : std::string();
        const std::string turn = state.turn_running != 0
                                     ? std::string(state::translate_ui_text(" The turn under way goes to its end."))
                                     : std::string();
        (void)slash_reply(state, app::notice_text("auto turns off: no goal, letter, job, list or schedule starts a "
                                                  "turn by itself{} \xE2\x80\x94 `/auto on`.{}",
                                                  {goal, turn}));
        return goal_publish(state);
    }
    return slash_reply(state, AUTO_USAGE);
}

} // namespace quarnel::keys
