// agent/progress_budget.h: a turn's rate-limit budget as a progress event carries it; plain
// values, any thread. Apart from agent/progress.h so that the state that keeps the last budget
// does not parse the other kinds of event (a third of a CPU-second in each of its 54 files).
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

namespace quarnel::ai {
struct RateLimitSnapshot; // ai/rate_limit.h
}
namespace quarnel::accounts {
struct RateLimitReading; // accounts/usage/limit_registry.h
}

namespace quarnel::agent {

struct BudgetResetIn { uint32_t seconds = 0; bool operator==(const BudgetResetIn&) const = default; };
struct BudgetResetAt { int64_t time = 0; bool operator==(const BudgetResetAt&) const = default; };
using BudgetReset = std::variant<std::monostate, BudgetResetIn, BudgetResetAt>;
struct ProgressBudget {
    std::optional<uint64_t> requests_left;
    std::optional<uint64_t> requests_limit;
    std::optional<uint64_t> tokens_left;
    std::optional<uint64_t> tokens_limit;
    BudgetReset reset;
    std::optional<uint32_t> window;
    bool operator==(const ProgressBudget&) const = default;
};
// A connection's rate-limit snapshot as the budget of the turn.
ProgressBudget progress_budget_of(const ai::RateLimitSnapshot& limits);
// A budget as its account's rate reading: of the requests and the tokens, the share that is
// fuller, with the budget's reset and window; not present when neither has both figures.
accounts::RateLimitReading budget_rate_reading(const ProgressBudget& budget);

} // namespace quarnel::agent
