// app/app_ctx.h: the run loop's record around the terminal UI's state (AppCtx): the screen, the
// console's input decoder, the notes channel, the hooks of the layers above. UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/app_screen.h"
#include "app/app_state.h"
#include "app/notes_bridge.h"
#include "console/input_decoder.h"

namespace quarnel::state {
struct AgentStatus;
}

namespace quarnel::app {

struct ConsoleSize {
    uint16_t cols = 80;
    uint16_t rows = 24;
    bool operator==(const ConsoleSize&) const = default;
};

struct AppHooks; // app/app_hooks.h

// How this terminal takes a desktop notification: the escape kind (0 none, 1 OSC 777, 2 OSC 9,
// 3 OSC 99) and whether it goes through tmux. Decided once per UI run.
struct NotifyForm {
    uint8_t kind = 0;
    bool tmux = false;
    bool operator==(const NotifyForm&) const = default;
};
// The attention signal: a notification, or the bell when `notify` is absent.
struct AttentionForm {
    std::optional<NotifyForm> notify;
};

// The run loop's record around the state.
struct AppCtx {
    // Made and destroyed in app_state_build.cpp: a default state here compiled the constructor
    // and destructor of every member of AppState into each of the files that include this header.
    AppCtx();
    ~AppCtx();
    std::unique_ptr<AppState> state;
    bool redraw_needed = false;
    // The screen belongs to the console side; the terminal UI sets it.
    AppScreen* view = nullptr;
    console::InputDecoder input_decoder;
    ConsoleSize console_size;
    bool console_size_known = false;
    NotesBridge notes_bridge; // the drovik terminal's notes channel (app/notes_bridge.h)
    std::optional<ModelAccount> pending_switch_target;
    bool switch_target_reached = false;
    std::string version_text;
    std::shared_ptr<AppHooks> hooks;
    std::optional<NotifyForm> desktop_notify_form;
    std::optional<AttentionForm> attention_form;
    // The status record the pane reporter sends to the pane host the session runs in
    // (app/pane_status.h); none when no pane host is attached.
    std::shared_ptr<state::AgentStatus> pane_status;
};

} // namespace quarnel::app
