// app/input_events.cpp: console input: the input clocks every input event updates, the bytes the
// console reader read (decoded here, several effects from one read) and events the start-up
// loops decoded themselves.
#include "app/apply_event.h"
#include "app/goal_results.h"
#include "app/notices.h"
#include "console/input_decoder.h"
#include "session/app_event.h"
#include "text/ascii.h"
#include "text/white_space.h"
#include "app/errand_state.h"
#include "app/app_effect.h"

namespace quarnel::app {

namespace {

// Input that comes at least this long after the previous one, with no turn running, sets
// input_after_idle.
constexpr auto IDLE_RETURN = std::chrono::seconds(120);

struct Outcome {
    AppEffect effect;
    bool redraw = false;
};

// The identity answer names the drovik terminal: the notes bridge starts (once per run, and only
// in full screen) and says hello with the next frame.
Outcome version_reply(AppCtx& ctx, std::string_view reply, Instant now)
{
    NotesBridge& bridge = ctx.notes_bridge;
    if (ctx.view && ctx.view->fullscreen() && !bridge.started && host_terminal_named(reply))
        notes_bridge_start(bridge, bridge.session_id, true, now);
    // The redraw depends on queued bytes, not on whether the bridge started just now, because the
    // hello travels with a frame.
    return {EffectNone{}, !bridge.out.empty()};
}

// Sends one decoded event to its handler by kind. A notes reply without a hook is dropped quietly,
// while other input without a route leaves a notice and asks for a redraw to show it.
Outcome decoded_event(AppCtx& ctx, const console::InputEvent& event, Instant now)
{
    AppHooks& hooks = app_hooks(ctx);
    Outcome out;
    if (event.kind == console::InputKind::NotesReply) {
        if (hooks.notes_channel_receive) {
            auto [effect, redraw] = hooks.notes_channel_receive(ctx, event.text, now);
            out = {std::move(effect), redraw};
        }
    } else if (event.kind == console::InputKind::TerminalVersion) {
        out = version_reply(ctx, event.text, now);
    } else if (hooks.input_event_route) {
        auto [effect, redraw] = hooks.input_event_route(ctx, event, now);
        out = {std::move(effect), redraw};
    } else {
        hook_missing(*ctx.state, "typing in the terminal UI");
        out.redraw = true;
    }
    // A turn started while the person is scrolled up brings the view back to the end.
    if (effect_is(out.effect, AppEffectKind::StartTurn) && ctx.view && ctx.view->fullscreen()) {
        ctx.view->follow_end();
        out.redraw = true;
    }
    return out;
}

} // namespace

// Matches the name at the start of the reply, in either case, and only as a whole word: "Drovik/2"
// and "drovik (x)" match, "droviks" does not.
bool host_terminal_named(std::string_view reply)
{
    const std::string_view text = text::trim_unicode_white_space(reply);
    if (text.size() < 6 || !text::ascii_equal_nocase(text.substr(0, 6), "drovik"))
        return false;
    if (text.size() == 6)
        return true;
    const char next = text[6];
    return next == '\t' || next == '\n' || next == '\f' || next == '\r' || next == ' ' || next == '(' ||
           next == '-' || next == '/';
}

// The order matters: the gap is measured against the old last_input_at before `now` overwrites it.
// The idle restart is pushed back by each input, or disarmed once it is no longer allowed.
void input_clocks_update(AppState& state, Instant now)
{
    if (state.turn_running != 1 && state.last_input_at && now - *state.last_input_at >= IDLE_RETURN)
        state.input_after_idle = true;
    state.last_input_at = now;
    state.errands->usage.last_input = now; // the usage refresh plan's activity horizon
    state.loop.idle_mark = false;
    UpdateBanner& banner = state.update_banner;
    if (update_idle_restart_allowed(state))
        banner.idle_restart_at = now + IDLE_RESTART_DELAY;
    else
        banner.idle_restart_at.reset();
}

// The clocks move once per call, however many keys one read holds. Each event in a read gets the
// same `now`.
AppEffect input_event_apply(AppCtx& ctx, session::AppEvent&& event, Instant now, const EffectSink& sink)
{
    input_clocks_update(*ctx.state, now);
    if (auto* one = std::get_if<session::AppEventInputEvent>(&event)) {
        console::InputEvent decoded = one->event;
        decoded.text = one->text;
        Outcome out = decoded_event(ctx, decoded, now);
        ctx.redraw_needed = out.redraw;
        return std::move(out.effect);
    }
    auto& bytes = std::get<session::AppEventInputBytes>(event);
    // An empty read stands for the end of the console input and quits.
    if (bytes.bytes.empty())
        return EffectQuit{};
    console::input_feed_bytes(ctx.input_decoder, bytes.bytes);
    std::optional<AppEffect> pending;
    bool redraw = false;
    // Decodes until the decoder reports Pending, which means the remaining bytes give no further
    // event yet. The redraw wishes of all events are joined.
    for (;;) {
        const console::InputEvent decoded = console::input_decode(ctx.input_decoder);
        if (decoded.kind == console::InputKind::Pending)
            break;
        Outcome out = decoded_event(ctx, decoded, now);
        redraw = redraw || out.redraw;
        if (effect_is(out.effect, AppEffectKind::None))
            continue;
        // One effect is held back at a time. When a newer one comes, the older is finished and
        // handed to the sink, so order is kept: of effects A, B and C, the sink gets A and B and
        // the caller gets C.
        if (pending) {
            app_after_apply(ctx, *pending, now);
            if (sink)
                sink(std::move(*pending));
        }
        pending = std::move(out.effect);
        // Quit ends the loop, so later events of the same read are not applied.
        if (effect_is(*pending, AppEffectKind::Quit)) {
            redraw = true;
            break;
        }
    }
    ctx.redraw_needed = redraw;
    return pending ? std::move(*pending) : AppEffect(EffectNone{});
}

} // namespace quarnel::app
