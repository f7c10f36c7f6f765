// app/input_events.cpp: console input: the input clocks every input event updates, and the
// bytes the console reader read.
#include "app/apply_event.h"
#include "app/notices.h"

namespace quarnel::app {

namespace {

constexpr auto IDLE_RETURN = std::chrono::seconds(120);
constexpr auto IDLE_RESTART_DELAY = std::chrono::seconds(3);

bool updates_on(state::UpdateSource source)
{
    return source == state::UpdateSource::Local || source == state::UpdateSource::Site ||
           source == state::UpdateSource::Auto;
}

bool restart_when_idle(state::RestartMode mode)
{
    return mode == state::RestartMode::Idle || mode == state::RestartMode::Seamless ||
           mode == state::RestartMode::Unset;
}

} // namespace

// The idle return, the time of the last input and the idle-restart deadline.
void input_clocks_update(AppState& state, Instant now)
{
    if (state.turn_running != 1 && state.last_input_at && now - *state.last_input_at >= IDLE_RETURN)
        state.input_after_idle = true;
    state.last_input_at = now;
    state.loop.idle_mark = false;
    UpdateBanner& banner = state.update_banner;
    const bool restart_waits = banner.installed_version &&
                               (!banner.restart_done_version || *banner.restart_done_version != *banner.installed_version);
    if (updates_on(state.settings.updates) && restart_when_idle(state.settings.restart_on_update) && restart_waits)
        banner.idle_restart_at = now + IDLE_RESTART_DELAY;
    else
        banner.idle_restart_at.reset();
}

AppEffect input_event_apply(AppCtx& ctx, session::AppEvent&& event, Instant now, const EffectSink& /*sink*/)
{
    AppState& state = *ctx.state;
    input_clocks_update(state, now);
    if (auto* bytes = std::get_if<session::AppEventInputBytes>(&event)) {
        if (bytes->bytes.empty())
            return EffectQuit{};
    }
    hook_missing(state, "typing in the terminal UI");
    return EffectNone{};
}

} // namespace quarnel::app
