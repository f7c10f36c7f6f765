// tui/input_route.cpp: the keys and mouse reports the run loop takes itself (scrolling, the find
// bar, size reports) and the hooks it installs in the app context.
#include <chrono>

#include "app/apply_event.h"
#include "app/app_hooks.h"
#include "app/models/model_hooks.h"
#include "app/notices.h"
#include "app/settings/settings_reload.h"
#include "console/fullscreen_find.h"
#include "tui/main_loop.h"

namespace quarnel::tui {

namespace {

constexpr int WHEEL_ROWS = 3;

using Route = std::pair<app::AppEffect, bool>;

Route taken()
{
    return {app::EffectNone{}, true};
}

Route input_route(UiContext& ui, const console::InputEvent& event, app::Instant)
{
    if (event.kind == console::InputKind::Resize) {
        tui_resize(ui, event.cols, event.rows);
        return taken();
    }
    if (event.kind != console::InputKind::Key)
        return {app::EffectNone{}, false};
    const console::KeyEvent& key = event.key;
    TuiScreen& screen = *ui.screen;
    if (console::FullscreenView* view = screen.view()) {
        if (view->find_state != console::FindState::Off && console::find_handle_key(*view, key, screen.page_rows()))
            return taken();
        if (key.code == console::KeyCode::character(U'/') && (key.mods & console::MOD_ALT)) {
            console::find_open(*view, "");
            return taken();
        }
    }
    switch (key.code.tag()) {
    case console::KeyTag::PageUp:
        screen.scroll_pages(1);
        return taken();
    case console::KeyTag::PageDown:
        screen.scroll_pages(-1);
        return taken();
    case console::KeyTag::Wheel:
        screen.scroll_rows(key.code.up() ? WHEEL_ROWS : -WHEEL_ROWS);
        return taken();
    case console::KeyTag::ScrollUp:
        screen.scroll_rows(1);
        return taken();
    case console::KeyTag::ScrollDown:
        screen.scroll_rows(-1);
        return taken();
    case console::KeyTag::MouseDown:
    case console::KeyTag::MouseDrag:
    case console::KeyTag::MouseUp:
        return {app::EffectNone{}, false};
    default:
        break;
    }
    // Until the key handlers arrive, Ctrl+C and Ctrl+D end the session so that nobody is left
    // without a way out.
    if ((key.mods & console::MOD_CTRL) &&
        (key.code == console::KeyCode::character(U'c') || key.code == console::KeyCode::character(U'd')))
        return {app::EffectQuit{}, true};
    app::hook_missing(*ui.app.state, "typing in the terminal UI");
    return taken();
}

} // namespace

void tui_hooks_install(UiContext& ui)
{
    app::AppHooks& hooks = app::app_hooks(ui.app);
    // The model rules: reported limits and the settings reload (the latter set again below with
    // the UI's clock).
    app::app_model_hooks_install(hooks);
    hooks.input_event_route = [&ui](app::AppCtx&, const console::InputEvent& event, app::Instant now) {
        return input_route(ui, event, now);
    };
    hooks.settings_reload_on_change = [](app::AppState& state, session::SettingsReloaded&& reloaded) {
        return app::app_settings_reloaded(state, std::move(reloaded), std::chrono::steady_clock::now());
    };
}

} // namespace quarnel::tui
