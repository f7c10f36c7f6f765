// keys/commands/memory_command.h: `/memory`: the window opened, a fact added, removed or
// promoted, the audit and its pruning, and the harvest and dream passes. Every write goes
// through the memory's one write path under its file lock. UI thread.
#pragma once

#include <string_view>

#include "agent/memory/fact_write.h"
#include "app/fwd.h"
#include "console/input_event.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

inline constexpr std::string_view MEMORY_OFF = "the memory is off: `memory = \"on\"` in settings.toml";
inline constexpr std::string_view MEMORY_USAGE =
    "`/memory` \xE2\x80\x94 the window: type to filter, ^N new, ^E edit, Del delete \xC2\xB7 `/memory add [--global] KEY "
    "TEXT` \xC2\xB7 `/memory rm KEY` \xC2\xB7 `/memory promote KEY` \xC2\xB7 `/memory audit [--prune] [--stale-source] "
    "[--older-than Nd]` \xC2\xB7 `/memory harvest` \xC2\xB7 `/memory dream` \xC2\xB7 `/memory dream stop|undo [N]|log [N]`";
inline constexpr std::string_view MEMORY_AUDIT_USAGE =
    "`/memory audit [--prune] [--stale-source] [--older-than Nd] [--project|--global]`";

KeyOutcome slash_memory(app::AppState& state, std::string_view words);

// The session's memory, made from the settings on first use; none while the memory is off.
agent::SessionMemory* memory_of(app::AppState& state);

// After a write made on the UI thread: both scopes brought up to date and the views rebuilt.
void memory_window_reload(app::AppState& state);

// `/memory` alone: the window opened on every fact, with no filter, the stores read again.
void memory_window_open(app::AppState& state);

// "7", "7d" and "+7d" give 7; 0, negatives and other words give none.
std::optional<uint64_t> memory_days_parse(std::string_view text);

} // namespace quarnel::keys
