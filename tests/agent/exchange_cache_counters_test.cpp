// The exchange counters and the cache state byte the cache statistics carry, filled by each
// exchange's usage, and the environment block kept for the next exchange's comparison.
#include "agent/cache_report_items.h"
#include "agent/turn_event.h"
#include "agent/request_body.h"
#include "agent/request_prepare.h"

#include <gtest/gtest.h>

#include <limits>

namespace quarnel::agent {
namespace {

using namespace std::chrono_literals;

struct CountersStatsCollector final : TurnListener {
    std::vector<CachePayload> stats;
    void on_event(const TurnEvent& event) override
    {
        if (event.kind == TurnEventKind::CacheStats)
            stats.push_back(std::get<CachePayload>(event.payload));
    }
};

ai::Usage counters_usage(uint64_t input, uint64_t read, uint64_t written)
{
    ai::Usage usage;
    usage.input = input;
    usage.cache_read = read;
    usage.cache_write = written;
    return usage;
}

TEST(ExchangeCacheCounters, StatisticsCarryTheCountersAndTheStateOfEachExchange)
{
    RequestAssemblyState state;
    const PromptCacheProfile profile = prompt_cache_profile("anthropic", 0, "m", false);
    const auto start = std::chrono::system_clock::time_point(1'700'000'000s);
    CountersStatsCollector seen;

    // The first exchange writes the cache, the second reads it, the third comes after the
    // cache's lifetime and reports nothing of caching.
    exchange_usage_note(state, counters_usage(100, 0, 900));
    exchange_cache_events(exchange_cache_report(state, profile, 0, 0, start), seen);
    exchange_usage_note(state, counters_usage(20, 900, 0));
    exchange_cache_events(exchange_cache_report(state, profile, 0, 0, start + 10s), seen);
    exchange_usage_note(state, counters_usage(5, 0, 0));
    exchange_cache_events(exchange_cache_report(state, profile, 0, 0, start + 1h), seen);

    ASSERT_EQ(seen.stats.size(), 3u);
    EXPECT_EQ(seen.stats[0].counters, (ExchangeCounters{1, 1, 100, 0, 900}));
    EXPECT_EQ(seen.stats[0].cache_state, CACHE_STATE_WRITTEN);
    EXPECT_EQ(seen.stats[1].counters, (ExchangeCounters{2, 1, 120, 900, 900}));
    EXPECT_EQ(seen.stats[1].cache_state, CACHE_STATE_READ);
    EXPECT_EQ(seen.stats[2].counters, (ExchangeCounters{3, 2, 125, 900, 900}));
    EXPECT_EQ(seen.stats[2].cache_state, 0);

    // Both at once; sums stop at the top instead of wrapping.
    exchange_usage_note(state, counters_usage(std::numeric_limits<uint64_t>::max(), 1, 1));
    EXPECT_EQ(state.cache.cache_state, CACHE_STATE_READ | CACHE_STATE_WRITTEN);
    EXPECT_EQ(state.cache.counters.input, std::numeric_limits<uint64_t>::max());
}

TEST(ExchangeCacheCounters, AChangedEnvironmentBlockIsASwitchOnlyAgainstAKeptOne)
{
    RequestAssemblyState state;
    const PromptCacheProfile profile = prompt_cache_profile("anthropic", 0, "m", false);
    const auto start = std::chrono::system_clock::time_point(1'700'000'000s);

    state.env_block = "<env>cwd: /a</env>";
    CacheReport first = exchange_cache_report(state, profile, 0, 0, start);
    EXPECT_EQ(first.marks & CACHE_MARK_ENV_CHANGED, 0);
    EXPECT_EQ(state.cache.compared_env_block, state.env_block);

    // The same block: warm, no reason.
    CacheReport same = exchange_cache_report(state, profile, 0, 0, start + 5s);
    EXPECT_FALSE(same.reason.has_value());

    state.env_block = "<env>cwd: /b</env>";
    CacheReport changed = exchange_cache_report(state, profile, 0, 0, start + 10s);
    EXPECT_EQ(changed.reason, CacheReason::Switch);
    EXPECT_NE(changed.marks & CACHE_MARK_ENV_CHANGED, 0);
    EXPECT_EQ(state.cache.compared_env_block, "<env>cwd: /b</env>");

    // A clock carried over from a resumed session keeps no block: nothing to compare with.
    RequestAssemblyState resumed;
    resumed.cache.last_request_at = start;
    resumed.env_block = "<env>cwd: /c</env>";
    CacheReport after_resume = exchange_cache_report(resumed, profile, 0, 0, start + 5s);
    EXPECT_EQ(after_resume.marks & CACHE_MARK_ENV_CHANGED, 0);
    EXPECT_FALSE(after_resume.reason.has_value());
}

} // namespace
} // namespace quarnel::agent
