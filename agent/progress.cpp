/*
 * Carries rate-limit figures in two steps, from a connection's snapshot to the budget a progress
 * event holds, then from that budget to one account reading that keeps the tighter of requests and
 * tokens. The rest holds the out-of-line members of the event types. A nested event owns another
 * event through a pointer, so the two types are recursive, and copying or comparing one walks the
 * whole chain below it.
 */
#include "agent/progress.h"

#include "accounts/usage/limit_registry.h"
#include "ai/rate_limit.h"

#include <algorithm>
#include <limits>

namespace quarnel::agent {

ProgressBudget progress_budget_of(const ai::RateLimitSnapshot& limits)
{
    ProgressBudget budget;
    budget.requests_left = limits.requests_remaining;
    budget.requests_limit = limits.requests_limit;
    budget.tokens_left = limits.tokens_remaining;
    budget.tokens_limit = limits.tokens_limit;
    // A window of 0 means none is known and leaves the field empty; `budget_rate_reading` turns
    // that back into 0.
    if (limits.window_seconds != 0)
        budget.window = limits.window_seconds;
    // A negative reset counts as 0, and seconds past the 32-bit range are capped, not wrapped.
    const int64_t value = std::max<int64_t>(limits.reset.value, 0);
    if (limits.reset.kind == ai::RateLimitReset::Kind::InSeconds)
        budget.reset = BudgetResetIn{uint32_t(std::min<int64_t>(value, std::numeric_limits<uint32_t>::max()))};
    else if (limits.reset.kind == ai::RateLimitReset::Kind::At)
        budget.reset = BudgetResetAt{value};
    return budget;
}

accounts::RateLimitReading budget_rate_reading(const ProgressBudget& budget)
{
    accounts::RateLimitReading reading;
    const auto consider = [&](std::optional<uint64_t> left, std::optional<uint64_t> limit) {
        if (!left || !limit || *limit == 0)
            return;
        // More left than the limit counts as exactly full.
        const uint64_t kept = std::min(*left, *limit);
        // left / limit below the reading's remaining / limit, compared without division.
        __extension__ using Wide = unsigned __int128;
        // With 30 of 100 requests and 5000 of 20000 tokens left, 5000 * 100 is below 30 * 20000,
        // so the tokens replace the requests. On a tie the first one considered stays. The
        // products can exceed 64 bits.
        if (reading.present && Wide(kept) * reading.limit >= Wide(reading.remaining) * *limit)
            return;
        reading.present = reading.limit_known = reading.remaining_known = true;
        reading.limit = *limit;
        reading.remaining = kept;
    };
    consider(budget.requests_left, budget.requests_limit);
    consider(budget.tokens_left, budget.tokens_limit);
    if (!reading.present)
        return reading;
    if (const auto* in = std::get_if<BudgetResetIn>(&budget.reset)) {
        reading.reset = accounts::RateLimitReading::Reset::In;
        reading.reset_in = in->seconds;
    } else if (const auto* at = std::get_if<BudgetResetAt>(&budget.reset); at && at->time > 0) {
        // A time of 0, which a clamped negative also becomes, gives no reset, whereas 0 seconds in
        // the other form still counts as one.
        reading.reset = accounts::RateLimitReading::Reset::At;
        reading.reset_at = uint64_t(at->time);
    }
    reading.window_secs = budget.window.value_or(0);
    return reading;
}

ProgressNested::ProgressNested(std::optional<std::string> id, ProgressEvent inner)
    : id(std::move(id)), inner(std::make_unique<ProgressEvent>(std::move(inner)))
{
}

ProgressNested::ProgressNested(const ProgressNested& other)
    : id(other.id), inner(other.inner ? std::make_unique<ProgressEvent>(*other.inner) : nullptr)
{
}

ProgressNested& ProgressNested::operator=(const ProgressNested& other)
{
    if (this != &other) {
        id = other.id;
        // The copy is complete before the old event is freed, so `other` may itself lie inside
        // this one's chain.
        inner = other.inner ? std::make_unique<ProgressEvent>(*other.inner) : nullptr;
    }
    return *this;
}

ProgressNested::~ProgressNested() = default;

bool ProgressNested::operator==(const ProgressNested& other) const
{
    if (id != other.id || bool(inner) != bool(other.inner))
        return false;
    // Both are null or both set here, so testing one is enough.
    return !inner || *inner == *other.inner;
}

std::string_view outcome_kind_word(OutcomeKind kind)
{
    switch (kind) {
    case OutcomeKind::Ready: return "ready";
    case OutcomeKind::Blocked: return "blocked";
    case OutcomeKind::Failed: return "failed";
    case OutcomeKind::Dropped: return "dropped";
    case OutcomeKind::Waiting: return "waiting";
    }
    // Reached only by a value outside the enumerators.
    return "failed";
}

// Copies clone a nested event but share a proof report.
ProgressEvent::ProgressEvent(const ProgressEvent& other) = default;
ProgressEvent::ProgressEvent(ProgressEvent&& other) noexcept = default;
ProgressEvent& ProgressEvent::operator=(const ProgressEvent& other) = default;
ProgressEvent& ProgressEvent::operator=(ProgressEvent&& other) noexcept = default;
ProgressEvent::~ProgressEvent() = default;

} // namespace quarnel::agent
