// tui/errands_periodic.h: the errands due by time rather than by a person's action, started by
// the main loop after every round and at the deadline they ask for: usage queries of the accounts
// in play with back-off, the current account's usage refresh, the pools reload and the release
// check. UI thread only; nothing here waits on the network.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "app/app_state.h"
#include "tui/errands.h"

namespace quarnel::tui {

inline constexpr uint64_t USAGE_REFRESH_DEFAULT_S = 60;
inline constexpr uint64_t USAGE_FLOOR_S = 300;
inline constexpr uint64_t USAGE_BACKOFF_FLOOR_S = 1800;
inline constexpr std::chrono::seconds RELEASE_CHECK_EVERY{600};

// What the usage table asks for now: nothing, a forced round, or a normal one (with the instant
// a limit was reached, when one was).
struct UsagePollPlan {
    enum class Kind : uint8_t { Nothing, Forced, Normal };
    Kind kind = Kind::Nothing;
    uint64_t base_s = USAGE_REFRESH_DEFAULT_S;
    std::optional<app::Instant> limit_at;
};

UsagePollPlan usage_poll_plan(const std::vector<app::UsageRow>& rows, uint64_t usage_refresh_s, bool flag);

// The interval in seconds of the row's next query (the maximum age a cached answer may have).
uint64_t usage_interval(const app::UsageRow& row, const UsagePollPlan& plan, app::Instant now,
                        uint64_t usage_refresh_s);

// When the row falls due: none while a query runs; at once when never polled.
std::optional<app::Instant> usage_row_due(const app::UsageRow& row, app::Instant now, const UsagePollPlan& plan,
                                          uint64_t usage_refresh_s);

// The row of an account, added when missing.
app::UsageRow& usage_row_for(std::vector<app::UsageRow>& rows, std::string_view account);

// Whether a quota reset is done on its own for the account (its own entry, else the setting).
bool quota_auto_reset_for(const state::Settings& settings, std::string_view account);

// One tick: role marks, due usage queries, the usage refresh, the pools reload, the release
// check, in that order.
void errand_tick(app::AppState& state, ErrandRegistry& registry, app::Instant now);

// The earliest instant a later tick has something to start; none when only an event can.
std::optional<app::Instant> errand_next_due(const app::AppState& state, const ErrandRegistry& registry,
                                            app::Instant now);

} // namespace quarnel::tui
