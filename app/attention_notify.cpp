// app/attention_notify.cpp: desktop notification escapes and the bell.
#include "app/attention_notify.h"

#include "platform/env.h"
#include "text/utf8.h"

namespace quarnel::app {

// The returned function reads the environment at each call. Text that is not valid UTF-8 is
// reported as unset, so callers need no check of their own.
EnvLookup process_env_lookup() {
    return [](std::string_view name) -> std::optional<std::string> {
        auto value = platform::env_var(name);
        if (!value || !text::utf8_is_valid(*value))
            return std::nullopt;
        return value;
    };
}

namespace {

// Counts characters, not bytes, by skipping UTF-8 continuation bytes, whose top two bits are 10.
// The two bytes C3 A9 of "é" count as one.
size_t char_count(std::string_view text) {
    size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

} // namespace

NotifyForm notify_form_decide(const EnvLookup& env) {
    NotifyForm form;
    auto tmux = env("TMUX");
    // A TMUX variable that is set but empty counts as not being inside tmux.
    form.tmux = tmux && !tmux->empty();
    auto program = env("TERM_PROGRAM");
    auto term = env("TERM");
    auto program_is = [&](std::string_view name) { return program && *program == name; };
    // The first match wins, so the order decides when several variables are set. The variables
    // naming a terminal come before TERM, which is only a fallback. Kind 1 stands for OSC 777,
    // kind 2 for OSC 9 and kind 3 for OSC 99; kind 0 leaves the bell alone.
    if (env("WT_SESSION") || program_is("drovik"))
        form.kind = 1;
    else if (env("KITTY_WINDOW_ID") || (term && *term == "xterm-kitty"))
        form.kind = 3;
    else if (program_is("WezTerm") || program_is("ghostty") || program_is("iTerm.app"))
        form.kind = 2;
    else if (term && term->find("ghostty") != std::string::npos)
        form.kind = 2;
    else if (!term || char_count(*term) < 4)
        form.kind = 0;
    else if (term->starts_with("rxvt") || term->starts_with("foot"))
        form.kind = 1;
    else
        form.kind = 0;
    return form;
}

void attention_escape_write(uint8_t kind, bool tmux, std::string_view text, std::string& out) {
    // The sequence is built apart from the output so that the tmux wrapping below touches only
    // these bytes and not what is already queued.
    std::string escape;
    switch (kind) {
    case 1: escape.append("\x1b]777;notify;quarnel;").append(text).append("\x1b\\"); break;
    case 2: escape.append("\x1b]9;quarnel: ").append(text).append("\x1b\\"); break;
    case 3: escape.append("\x1b]99;;quarnel: ").append(text).append("\x1b\\"); break;
    default: break;
    }
    // The BEL comes after the terminator and before the wrapping, so inside tmux it travels within
    // the passthrough.
    escape.push_back('\x07');
    if (!tmux) {
        out += escape;
        return;
    }
    out += "\x1bPtmux;";
    for (char c : escape) {
        if (c == '\x1b')
            out.push_back('\x1b');
        out.push_back(c);
    }
    out += "\x1b\\";
}

void tui_notify_desktop(AppCtx& ctx, AttentionSink sink, const EnvLookup& env) {
    // The form is decided at the first notification and kept in the context, so later changes of
    // the environment have no effect.
    if (!ctx.desktop_notify_form)
        ctx.desktop_notify_form = notify_form_decide(env);
    attention_escape_write(ctx.desktop_notify_form->kind, ctx.desktop_notify_form->tmux, ctx.state->attention_text,
                           sink.raw_queue);
}

// Keeps its own cached decision, separate from the one of tui_notify_desktop. Outside the drovik
// terminal notify stays empty, which selects the bell even where the terminal could show a desktop
// notification.
void tui_signal_attention(AppCtx& ctx, AttentionSink sink, const EnvLookup& env) {
    if (!ctx.attention_form) {
        AttentionForm form;
        auto program = env("TERM_PROGRAM");
        if (program && *program == "drovik")
            form.notify = notify_form_decide(env);
        ctx.attention_form = form;
    }
    if (ctx.attention_form->notify)
        attention_escape_write(ctx.attention_form->notify->kind, ctx.attention_form->notify->tmux,
                               ctx.state->attention_text, sink.raw_queue);
    else
        sink.bell_pending = true;
}

} // namespace quarnel::app

namespace quarnel::app {

void attention_due_flush(AppCtx& ctx, AttentionSink sink, const EnvLookup& env) {
    AppState& state = *ctx.state;
    if (!state.bell_due)
        return;
    // Cleared before the signal goes out, so one due attention is signalled once. The turn-done
    // flag is looked at only when bell_due is set; alone it triggers nothing.
    state.bell_due = false;
    if (state.turn_done_notice_due) {
        state.turn_done_notice_due = false;
        tui_notify_desktop(ctx, sink, env);
    } else {
        tui_signal_attention(ctx, sink, env);
    }
}

} // namespace quarnel::app
