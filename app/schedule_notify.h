// app/schedule_notify.h: terminal notifications of schedule events: a desktop notification in
// the escape sequence the terminal takes (found once from the environment), wrapped for tmux,
// always followed by the bell, never showing a credential and at most one per schedule in five
// minutes. The bytes wait in the runner for the next frame. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/fwd.h"
#include "app/schedule_runner.h"
#include "state/env_source.h"

namespace quarnel::app {

// Notifies under the `schedule_notify` mode (on when unset); `env` is read at the first
// notification only.
void schedule_notify_terminal(AppState& state, std::string_view id, std::string_view text, int64_t now,
                              const state::EnvSource& env);
void schedule_notify_terminal(AppState& state, std::string_view id, std::string_view text, int64_t now);

// The terminal kind and the tmux flag from the environment.
NotifyKind notify_kind_detect(const state::EnvSource& env, bool& tmux);

// Appends one notification of `text` to `out`.
void notify_sequence_build(NotifyKind kind, bool tmux, std::string_view text, std::string& out);

} // namespace quarnel::app
