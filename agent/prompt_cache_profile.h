// agent/prompt_cache_profile.h: how long each provider keeps a request's prefix in its prompt cache
// and what a cache write costs, and the detection of a request body whose cacheable part changed
// since the previous request; pure functions, any thread.
#pragma once

#include "ai/stream/wire_dialect.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quarnel::agent {

struct PromptCacheProfile {
    std::chrono::seconds ttl{300};      // how long a cached prefix stays warm after a request
    std::chrono::seconds ttl_long{300}; // the provider's long-lived cache form
    std::chrono::seconds window{3600};
    uint16_t write_cost_percent = 125;      // a cache write's price, percent of uncached input
    uint16_t write_cost_long_percent = 200; // the same for the long-lived form
    bool operator==(const PromptCacheProfile&) const = default;
};

// What the cache statistics of every exchange carry besides its marks, over the agent's life:
// the exchanges answered, those that found the cache cold for a reason, and the prompt tokens the
// provider reported as uncached, read from its cache and written to it (sums saturate).
struct ExchangeCounters {
    uint64_t exchanges = 0;
    uint64_t cold = 0;
    uint64_t input = 0;
    uint64_t cache_read = 0;
    uint64_t cache_written = 0;
    bool operator==(const ExchangeCounters&) const = default;
};
// The cache state byte: what the provider did with its cache for the last exchange; 0 when it
// reported neither.
inline constexpr uint8_t CACHE_STATE_READ = 0x01;
inline constexpr uint8_t CACHE_STATE_WRITTEN = 0x02;

// The provider family of an account's provider word: 0 anthropic and claude-code, 2 google and
// antigravity, 4 openai, codex and muse, 1 any other. Request assembly passes the connection's
// dialect number in its place.
uint8_t provider_cache_family(std::string_view provider);

// The profile of `provider` (an account's part before "/"); `retention_24h` when the request asks
// the provider to keep its cache for a day.
PromptCacheProfile prompt_cache_profile(std::string_view provider, uint8_t family, std::string_view model,
                                        bool retention_24h);
// The profile a request in `dialect` reads: the dialect's number as the family.
PromptCacheProfile prompt_cache_profile_for_request(std::string_view provider, ai::WireDialect dialect,
                                                    std::string_view model, bool retention_24h);

// Where a dialect writer marked its body: the end of the stable head, the end of the conversation
// and the last cache breakpoint inside it; 0 when the writer marked none.
struct BodyMarks {
    size_t head_end = 0;
    size_t conversation_end = 0;
    size_t cache_point = 0;
};

// One request's cache-break values.
struct CacheBreakValues {
    std::optional<uint64_t> stable_hash;
    std::optional<uint64_t> prefix_hash;
    size_t prefix_length = 0;
    bool operator==(const CacheBreakValues&) const = default;
};

inline constexpr uint8_t CACHE_BREAK_STABLE_CHANGED = 0x80; // in `stable_flags`
inline constexpr uint8_t CACHE_BREAK_PREFIX_DIVERGED = 0x01; // in `prefix_flags`
inline constexpr uint8_t CACHE_VERDICT_MISMATCH = 0;
inline constexpr uint8_t CACHE_VERDICT_MATCH = 1;
inline constexpr uint8_t CACHE_VERDICT_NOTHING = 2;

// The bytes a prefix hash was taken of: the first `size()` bytes of storage that may hold more,
// the whole body they came with when the check took the body's own storage instead of copying it.
class KeptPrefix {
public:
    KeptPrefix() = default;
    KeptPrefix(const KeptPrefix&) = default;
    KeptPrefix& operator=(const KeptPrefix&) = default;
    // A moved-from one keeps no bytes (a body's storage moves with its heap block, so the body
    // stays where it was).
    KeptPrefix(KeptPrefix&& other) noexcept
        : m_storage(std::move(other.m_storage)), m_length(std::exchange(other.m_length, 0))
    {
        other.m_storage.clear();
    }
    KeptPrefix& operator=(KeptPrefix&& other) noexcept
    {
        m_storage = std::move(other.m_storage);
        m_length = std::exchange(other.m_length, 0);
        other.m_storage.clear();
        return *this;
    }

    std::string_view bytes() const { return std::string_view(m_storage).substr(0, m_length); }
    // Everything the storage holds: the whole body the bytes were taken with.
    std::string_view whole() const { return m_storage; }
    size_t size() const { return m_length; }
    bool empty() const { return m_length == 0; }
    void clear()
    {
        m_storage.clear();
        m_length = 0;
    }
    void assign(std::string_view bytes)
    {
        m_storage.assign(bytes);
        m_length = bytes.size();
    }
    // Adds `bytes` after the kept ones (whatever else the storage held after them goes).
    void append(std::string_view bytes)
    {
        m_storage.resize(m_length);
        m_storage.append(bytes);
        m_length = m_storage.size();
    }
    // Keeps the first `length` bytes of `body` by taking its storage; `body` gets this one's, empty.
    void take(std::string& body, size_t length)
    {
        m_storage.swap(body);
        body.clear();
        m_length = length;
    }
    friend bool operator==(const KeptPrefix& kept, std::string_view bytes) { return kept.bytes() == bytes; }

private:
    std::string m_storage;
    size_t m_length = 0;
};

// The tracking between requests: the previous request's values, the current one's, the marks of
// what broke and the verdict of the last comparison.
struct CacheBreakTracking {
    CacheBreakValues previous;
    CacheBreakValues current;
    uint8_t stable_flags = 0;
    uint8_t prefix_flags = 0;
    uint8_t verdict = CACHE_VERDICT_NOTHING;
    uint8_t cause = 0; // why the cache broke, for the exchange's report (0x10: the account changed)
    // The bytes each prefix hash was taken of: a prefix that starts with the previous one, the
    // usual case as the conversation grows, takes the previous hash and hashes only what was
    // added, so a request's check does not grow with the history.
    KeptPrefix previous_prefix;
    KeptPrefix current_prefix;
    // A prefix hash is taken only once a comparison needs it: while set, the slot's `prefix_hash`
    // is a stand-in for the hash of its kept bytes (`cache_break_hashes_take` takes it).
    bool previous_unhashed = false;
    bool current_unhashed = false;
};

// Whether a dialect's bodies are compared: Anthropic messages, chat completions, Gemini
// generateContent and OpenAI responses.
bool cache_break_tracked(ai::WireDialect dialect);
// Hashes the body and compares it with the previous request's values; the new values become the
// current ones, moving them to the previous slot is the sender's business.
void cache_break_detect(CacheBreakTracking& tracking, std::string_view body, const BodyMarks& marks);
// The same check of the body `storage` holds, keeping the body's own storage as the prefix bytes
// instead of a copy of them (a long history's body is not copied, nor its copy's pages faulted
// in); `storage` gets storage the tracking no longer needs. Answers the whole body, which stays
// where it is until the next check or a history's replacement.
std::string_view cache_break_detect_taking(CacheBreakTracking& tracking, std::string& storage, const BodyMarks& marks);
// After the request was sent: the current values become the previous ones.
void cache_break_request_sent(CacheBreakTracking& tracking);
// Takes the prefix hashes the checks left to be taken, for a reader of the values themselves.
void cache_break_hashes_take(CacheBreakTracking& tracking);

} // namespace quarnel::agent
