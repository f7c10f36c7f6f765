// transcript/turn_signature_line.h: the dim signature line under every finished turn and the
// session's running cost estimate. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/catalog/lookups.h"
#include "agent/journal/signature.h"
#include "app/app_state.h"
#include "app/stream_state.h"

namespace quarnel::transcript {

// Writes the long signature line of the turn's statistics into `out`; the agent loop's short
// form when the long one is wider than the terminal.
void usage_counters_render(std::string& out, const app::AppState& state, const agent::TurnSignature& stats,
                           uint64_t cache_read, bool rate_known, double rate);

// One exchange's usage as the estimate takes it: the model reference ("MODEL@ACCOUNT"), the
// usage when the event carries one, a cost the provider reported for the exchange, and the
// event's own partial flag.
struct ExchangeUsage {
    std::string_view model_ref;
    const ai::Usage* usage = nullptr;
    std::optional<uint64_t> reported_cost;
    bool partial = false;
};

// Adds one exchange to the estimate: a reported cost, or a cost carried inside the usage, is
// added once and ends the step; otherwise the tokens are priced at the pair's price row, or kept
// on the row until its price is known.
void turn_cost_accumulate(app::CostEstimate& estimate, const ExchangeUsage& exchange);

// The catalogue's answer for a pair: its price row gets the prices (and prices the usage kept
// while they were unknown) or, without prices, the no-price mark (the kept usage then makes the
// estimate partial). A pair with no row yet gets one.
void turn_cost_price_known(app::CostEstimate& estimate, std::string_view model, std::string_view account,
                           const std::optional<accounts::CatalogPrices>& price);

// The statistics of the turn that is ending, from the app's live-turn state at `now`.
agent::TurnSignature turn_statistics(const app::AppState& state, app::Instant now);

// Adds a signed turn to the session's statistics (`/stats`).
void session_stats_add(app::SessionStats& session, const agent::TurnSignature& turn);

// The signature line of the finished turn (its statistics added to the session's first) ("┗ " and the long line), pushed to the transcript.
void turn_signature_show(app::AppState& state, app::Instant now);

// The signature line of a turn the session journaled, drawn again with its history: the long line
// from its recorded statistics, without a rate (none was kept). Nothing is counted or journaled.
void turn_signature_replay(app::AppState& state, const agent::TurnSignature& signature);

} // namespace quarnel::transcript
