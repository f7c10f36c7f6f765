// tui/terminal_detect.h: what the terminal UI starts from: the colour depth the terminal shows,
// the app state laid out for the window, and the screen (inline writer or full-screen view) in
// one UI context. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "ai/effort.h"
#include "app/app_ctx.h"
#include "render/theme/theme.h"
#include "state/settings/permission_mode.h"
#include "state/settings/settings.h"
#include "tui/peer_beat.h"
#include "tui/planning_threads.h"
#include "tui/tui_screen.h"
#include "tui/ui_switching.h"

namespace quarnel::mcp {
struct McpHub;
}
namespace quarnel::session {
class BackgroundWorkHost;
}

namespace quarnel::tui {

using render::ColourDepth;

// A variable's value, none when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Decided once per run from the variables that name the terminal.
ColourDepth colour_depth_detect(const EnvLookup& env);

// What the run set-up hands the view.
struct TuiStartParams {
    std::optional<std::string> start_notice;
    std::optional<std::string> sign_in_reason;
    std::string model_ref;
    std::string account;
    state::Settings settings;
    std::optional<ai::EffortLevel> requested_effort;
    bool fullscreen = true;
    std::shared_ptr<state::PermissionModeCell> permission;
    // The servers of mcp.toml (name, description) and the session's hub, for /mcp.
    std::vector<std::pair<std::string, std::string>> mcp_servers;
    std::shared_ptr<mcp::McpHub> mcp_hub;
    // The subagent types of the task tool (name, description), for /agents.
    std::vector<std::pair<std::string, std::string>> subagent_types;
    // models.toml as read at the start (empty without one): the model figures and speed tiers.
    std::vector<accounts::CatalogAccount> catalog;
};

// The UI thread's one record: the app's context around the state, the screen it draws on and
// what the frame step remembers between frames.
struct UiContext {
    app::AppCtx app;
    std::unique_ptr<TuiScreen> screen;
    ColourDepth depth = ColourDepth::Palette256;
    // Absolute transcript position up to which lines went to the screen.
    uint64_t printed_upto = 0;
    // The app's session change count when lines last went to the screen: another session or a
    // rewind starts the transcript over, and its lines are printed from its first one.
    uint64_t printed_session = 0;
    // The next frame is owed.
    bool dirty = false;
    // When the last frame's bytes were written; the frame-rate limit counts from it.
    std::optional<app::Instant> last_frame_at;
    // The side panel as last handed to the full-screen view, and the panel's generation then.
    std::vector<std::string> panel_lines;
    std::optional<uint64_t> panel_generation;
    // The window title as last handed to the screen; it is written again only when it changes.
    std::string last_title;
    // The session view's pending account switch and switch count, beside the app state.
    SwitchView switch_view;
    // Where planning requests go while the session runs (a closed sender before and after).
    PlanningSender planning;
    // A turn was running when the loop last looked: its end asks for the terminal's title.
    bool title_turn_running = false;
    // The peer registration that decides the mailbox beat; made at the session's start.
    std::shared_ptr<PeerRegistration> peers;
    // Whether the worker was told to offer the model its note tool; none before the first word.
    std::optional<bool> notes_tool_on;
    // The swarm board was running when the loop last looked: its fall posts the end-of-run card.
    bool swarm_was_running = false;
    // Where the idle memory pass runs; none in a run that starts no background work.
    std::shared_ptr<session::BackgroundWorkHost> background;
    // The account and model the host services were last told; none before the host is reachable.
    std::optional<std::pair<std::string, std::string>> host_choice;
};

// Lays the side panel and the content width out for the state's columns (the same rule as a
// resize or a change of the sidebar setting).
void layout_for_width(app::AppState& state);

// Builds the context for a window of `cols` × `rows` (0 counts as 1).
std::unique_ptr<UiContext> terminal_detect(const TuiStartParams& params, uint16_t cols, uint16_t rows,
                                           const EnvLookup& env);

} // namespace quarnel::tui
