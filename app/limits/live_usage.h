// app/limits/live_usage.h: the usage of the current model as the footer and side panel show it,
// folded one exchange at a time (money in 10^-12 dollars, saturating), the statistics line of a
// side answer and the order of suggestions by their stars; UI thread only.
#pragma once

#include "accounts/catalog/lookups.h"
#include "ai/usage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::app {

struct AppState;

inline constexpr uint64_t PICO_PER_CENT = 10'000'000'000;

struct LiveUsage {
    std::optional<accounts::CatalogPrices> prices; // the current model's price row
    std::string model;
    std::string account;
    ai::Usage usage;
    uint64_t cost = 0; // 10^-12 dollars, saturating
    bool cost_known = false;
    bool changed = false;
    bool changed_side = false;
};

// A new model or account starts the record afresh.
void live_usage_switch_model(LiveUsage& live, std::string_view model, std::string_view account);
// The current model's prices as the catalogue answered them in this session (the price row of
// the model and account); none while the answer is out or when the catalogue lists none.
std::optional<accounts::CatalogPrices> current_model_prices(const AppState& state);

// Adds one exchange's usage: a billed total wins, a carried cost is taken whole, else the price
// row prices it (compute_usage_cost).
void live_usage_add(LiveUsage& live, std::string_view model, std::string_view account, ai::Usage usage);

// More stars first; equal ones keep their order under a stable sort. Negative, 0 or positive.
struct StarredSuggestion {
    uint32_t stars = 0;
    std::string text;
};
int suggestion_star_order(const std::vector<StarredSuggestion>& items, size_t i, size_t j);

enum class SideAnswerEnd : uint8_t { Normal = 0, Cut = 1, Stopped = 2, WantedTool = 3 };
struct SideAnswerStats {
    uint64_t input = 0;
    uint64_t cached = 0;
    uint64_t output = 0;
    std::optional<uint64_t> cost;
    uint64_t elapsed_ms = 0;
    SideAnswerEnd end = SideAnswerEnd::Normal;
    std::string tool;
};
// "input 12.3k, 81% cached · answer 420 · ~$0.02 · 3.4 s · stopped".
std::string side_answer_stats_line(const SideAnswerStats& stats);

} // namespace quarnel::app
