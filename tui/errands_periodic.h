// tui/errands_periodic.h: the errands due by time rather than by a person's action, started by
// the main loop after every round and at the deadline they ask for: usage queries of the accounts
// in play on the usage table's refresh plan (accounts/usage/usage_refresh.h), the pools reload
// and the release check. UI thread only; nothing here waits on the network.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/fwd.h"
#include "tui/errands.h"

namespace quarnel::tui {

inline constexpr std::chrono::seconds RELEASE_CHECK_EVERY{600};

// One tick: role marks, due usage queries, the usage refresh, the pools reload, the release
// check, in that order.
void errand_tick(app::AppState& state, ErrandRegistry& registry, app::Instant now);

// The account's usage read afresh out of turn (a limit reset was used on it): a usage query of
// its own, unless one runs; it waits behind a running errand of the serial kinds.
void errand_usage_read(app::AppState& state, ErrandRegistry& registry, const std::string& account);

// The earliest instant a later tick has something to start; none when only an event can.
std::optional<app::Instant> errand_next_due(const app::AppState& state, const ErrandRegistry& registry,
                                            app::Instant now);

} // namespace quarnel::tui
