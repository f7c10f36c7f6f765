// session/oneshot/rsi_run_session.h: `quarnel rsi run`, the ratchet driven without the terminal
// UI: the run started (baseline measured, ledger opened), then one model turn per iteration in
// one continued one-shot session, each judged by the ratchet (kept or put back), until a budget,
// the plateau, an interrupt or a failure ends it. Blocks the calling thread (the main one).
#pragma once

#include "agent/ratchet/rsi_run.h"
#include "platform/error.h"
#include "session/invocation.h"
#include "state/env_source.h"

#include <cstdio>
#include <optional>
#include <string>

namespace quarnel::session {

// What `rsi run` parsed: the run's options and the one-shot session's.
struct RsiRunRequest {
    agent::RsiOptions spec;
    std::optional<std::string> model;
    std::optional<std::string> provider;
    std::optional<std::string> url;
    std::optional<OsText> replay;
    std::optional<state::PermissionMode> permission;
    bool json = false;
};

// True when the person interrupted the run (it is paused then), false when it ended by itself;
// the error's text when it could not start, a turn or step failed (the run is stopped with it as
// its reason), or `out` could not be written.
Result<bool> rsi_run_session(const RsiRunRequest& request, const state::EnvSource& env, std::FILE* out);

} // namespace quarnel::session
