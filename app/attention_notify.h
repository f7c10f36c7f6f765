// app/attention_notify.h: turning "the person is needed" into a signal for the terminal: a
// desktop notification in the escape form this terminal understands (wrapped for tmux when
// inside it), or the terminal bell. The form is read from the environment once per UI run.
// UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_ctx.h"

namespace quarnel::app {

// Reads one environment variable; none when unset or not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The process environment through that rule.
EnvLookup process_env_lookup();

// The desktop notification form for the environment (the table of terminals, then TMUX).
NotifyForm notify_form_decide(const EnvLookup& env);

// Appends the escape of `kind` with `text` and a closing BEL; with `tmux` wrapped as
// ESC Ptmux; … ESC \ with every ESC inside doubled. Kind 0 writes only the BEL.
void attention_escape_write(uint8_t kind, bool tmux, std::string_view text, std::string& out);

// Where a signal goes: the screen's raw queue and its bell flag.
struct AttentionSink {
    std::string& raw_queue;
    bool& bell_pending;
};

// Queues a desktop notification with the state's attention text.
void tui_notify_desktop(AppCtx& ctx, AttentionSink sink, const EnvLookup& env);
// Inside the drovik terminal a notification, elsewhere the bell.
void tui_signal_attention(AppCtx& ctx, AttentionSink sink, const EnvLookup& env);

// The draw path's step after building a frame: a due attention becomes a desktop notification
// when a turn's end is to be signalled, else the attention signal; both flags are cleared.
void attention_due_flush(AppCtx& ctx, AttentionSink sink, const EnvLookup& env);

} // namespace quarnel::app
