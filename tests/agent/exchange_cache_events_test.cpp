// The cache bookkeeping of an exchange told to the turn's listener: the reason event only when the
// cache was cold for a reason, the statistics event always, with the elapsed time once known.
#include "agent/request_body.h"
#include "agent/request_prepare.h"
#include "agent/turn_event.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using namespace std::chrono_literals;

struct CacheEventsCollector final : TurnListener {
    std::vector<std::pair<TurnEventKind, CachePayload>> seen;
    void on_event(const TurnEvent& event) override
    {
        if (const auto* payload = std::get_if<CachePayload>(&event.payload))
            seen.emplace_back(event.kind, *payload);
    }
};

TEST(ExchangeCacheEvents, FirstFoldAndWarmExchanges)
{
    RequestAssemblyState state;
    const PromptCacheProfile profile = prompt_cache_profile("anthropic", 0, "m", false);
    const auto start = std::chrono::system_clock::time_point(1'700'000'000s);

    CacheEventsCollector first;
    exchange_cache_events(exchange_cache_report(state, profile, 0, 0, start), first);
    ASSERT_EQ(first.seen.size(), 2u);
    EXPECT_EQ(first.seen[0].first, TurnEventKind::CacheReason);
    EXPECT_EQ(first.seen[0].second.reason, uint8_t{0});
    EXPECT_EQ(first.seen[1].first, TurnEventKind::CacheStats);
    EXPECT_FALSE(first.seen[1].second.elapsed_ms.has_value());
    EXPECT_EQ(first.seen[1].second.marks & CACHE_MARK_FIRST, CACHE_MARK_FIRST);

    // A fold after an hour of silence is told as a fold, not as a cold cache.
    state.cache.history_rewritten_b = true;
    CacheEventsCollector folded;
    exchange_cache_events(exchange_cache_report(state, profile, 0, 0, start + 1h), folded);
    ASSERT_EQ(folded.seen.size(), 2u);
    EXPECT_EQ(folded.seen[0].second.reason, uint8_t{3});
    EXPECT_EQ(folded.seen[1].second.elapsed_ms, 3'600'000u);

    // Warm: no reason, only the statistics.
    CacheEventsCollector warm;
    exchange_cache_events(exchange_cache_report(state, profile, 0, 0, start + 1h + 10s), warm);
    ASSERT_EQ(warm.seen.size(), 1u);
    EXPECT_EQ(warm.seen[0].first, TurnEventKind::CacheStats);
    EXPECT_FALSE(warm.seen[0].second.reason.has_value());
    EXPECT_EQ(warm.seen[0].second.elapsed_ms, 10'000u);
}

} // namespace
} // namespace quarnel::agent
