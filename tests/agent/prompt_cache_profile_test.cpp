// The prompt-cache profile of a provider: how long a cached prefix stays warm and what a cache
// write costs, whole records compared.
#include "agent/prompt_cache_profile.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using namespace std::chrono_literals;

// The times go in as short lifetime, long lifetime and window, then the two write costs in the
// same short and long order; swapping neighbours would still compile.
PromptCacheProfile cache_profile_of(std::chrono::seconds ttl, std::chrono::seconds ttl_long,
                                    std::chrono::seconds window, uint16_t cost, uint16_t cost_long)
{
    return {ttl, ttl_long, window, cost, cost_long};
}

TEST(PromptCacheProfileTable, ProvidersFamiliesAndRetention)
{
    // day asks for the 24 hour retention. For openai and claude-code it lifts the three times to
    // 86400s while the write costs stay as they were. The openrouter rows show the cost following
    // the model's prefix: anthropic/ costs 125 even with nothing after the slash, qwen/ costs 100.
    struct Case {
        const char* provider;
        const char* model;
        bool day;
        PromptCacheProfile profile;
    } const CASES[] = {
        {"openai", "gpt-6", true, cache_profile_of(86400s, 86400s, 86400s, 100, 100)},
        {"openai", "gpt-6", false, cache_profile_of(1500s, 1500s, 3600s, 100, 100)},
        {"anthropic", "claude-opus-5", false, cache_profile_of(300s, 3600s, 3600s, 125, 200)},
        {"claude-code", "claude-opus-5", false, cache_profile_of(3300s, 3600s, 3600s, 125, 200)},
        {"claude-code", "claude-opus-5", true, cache_profile_of(86400s, 86400s, 86400s, 125, 200)},
        {"openrouter", "anthropic/claude-opus-5", false, cache_profile_of(300s, 300s, 3600s, 125, 125)},
        {"openrouter", "anthropic/", false, cache_profile_of(300s, 300s, 3600s, 125, 125)},
        {"orcarouter", "anthropic", false, cache_profile_of(300s, 300s, 3600s, 100, 100)},
        {"openrouter", "qwen/qwen3", false, cache_profile_of(300s, 300s, 3600s, 100, 100)},
        {"google", "gemini-4", false, cache_profile_of(120s, 120s, 3600s, 100, 100)},
        {"antigravity", "gemini-4", false, cache_profile_of(600s, 600s, 3600s, 100, 100)},
        {"kimi", "k3", false, cache_profile_of(1500s, 1500s, 3600s, 100, 100)},
        {"muse", "m", false, cache_profile_of(1500s, 1500s, 3600s, 100, 100)},
        {"deepseek", "v4", false, cache_profile_of(300s, 300s, 3600s, 100, 100)},
    };
    // Here the family is derived from the provider's name, unlike in the two calls after the loop,
    // which pass a number directly. The streamed text names the failing row, since one assertion
    // serves the whole table.
    for (const Case& c : CASES)
        EXPECT_EQ(prompt_cache_profile(c.provider, provider_cache_family(c.provider), c.model, c.day), c.profile)
            << c.provider << " " << c.model << (c.day ? " 24h" : "");
    // The request passes the dialect's number as the family: agy-cli on the Anthropic dialect
    // writes at the plain price.
    EXPECT_EQ(prompt_cache_profile("agy-cli", 0, "m", false), cache_profile_of(300s, 300s, 3600s, 100, 100));
    // The number given decides together with the name, without going through
    // provider_cache_family: codex with 4 gets 300s, not the 1500s of the openai row.
    EXPECT_EQ(prompt_cache_profile("codex", 4, "m", false), cache_profile_of(300s, 300s, 3600s, 100, 100));
}

} // namespace
} // namespace quarnel::agent
