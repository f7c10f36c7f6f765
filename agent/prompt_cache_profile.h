// agent/prompt_cache_profile.h: how long each provider keeps a request's prefix in its prompt cache
// and what a cache write costs, and the detection of a request body whose cacheable part changed
// since the previous request; pure functions, any thread.
#pragma once

#include "agent/conversation_history.h"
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

// The bytes a prefix hash was taken of: its own copy, or the first `size()` bytes of the buffer the
// body was written in, read where they stand until that buffer changes (`keep` comes first).
class KeptPrefix {
public:
    KeptPrefix() = default;
    KeptPrefix(const KeptPrefix&) = default;
    KeptPrefix& operator=(const KeptPrefix&) = default;
    // A moved-from one keeps no bytes.
    KeptPrefix(KeptPrefix&& other) noexcept
        : m_storage(std::move(other.m_storage)), m_borrowed(std::exchange(other.m_borrowed, nullptr)),
          m_length(std::exchange(other.m_length, 0))
    {
        other.m_storage.clear();
    }
    KeptPrefix& operator=(KeptPrefix&& other) noexcept
    {
        m_storage = std::move(other.m_storage);
        m_borrowed = std::exchange(other.m_borrowed, nullptr);
        m_length = std::exchange(other.m_length, 0);
        other.m_storage.clear();
        return *this;
    }

    std::string_view bytes() const
    {
        return std::string_view(m_borrowed ? *m_borrowed : m_storage).substr(0, m_length);
    }
    size_t size() const { return m_length; }
    bool empty() const { return m_length == 0; }
    void clear()
    {
        m_storage.clear();
        m_borrowed = nullptr;
        m_length = 0;
    }
    void assign(std::string_view bytes)
    {
        m_storage.assign(bytes);
        m_borrowed = nullptr;
        m_length = bytes.size();
    }
    // Adds `bytes` after the kept ones (whatever else the storage held after them goes).
    void append(std::string_view bytes)
    {
        if (m_borrowed)
            assign(this->bytes());
        m_storage.resize(m_length);
        m_storage.append(bytes);
        m_length = m_storage.size();
    }
    // The first `length` bytes of `buffer`, read there.
    void borrow(const std::string& buffer, size_t length)
    {
        m_storage.clear();
        m_borrowed = &buffer;
        m_length = length;
    }
    bool borrows(const std::string& buffer) const { return m_borrowed == &buffer; }
    // Keeps no bytes any more; its storage, emptied, is handed back for another use.
    std::string release()
    {
        std::string storage = std::exchange(m_storage, std::string());
        storage.clear();
        m_borrowed = nullptr;
        m_length = 0;
        return storage;
    }
    // Makes the bytes read in `buffer` this one's own before the buffer changes: a buffer larger
    // than `take_above` (its owner would give it up for a smaller one) is taken whole and `buffer`
    // gets a new one with `fresh_room` reserved; a smaller one's bytes are copied.
    void keep(std::string& buffer, size_t take_above, size_t fresh_room)
    {
        if (m_borrowed != &buffer)
            return;
        m_borrowed = nullptr;
        if (buffer.capacity() > take_above) {
            m_storage.swap(buffer);
            std::string fresh;
            fresh.reserve(fresh_room);
            buffer.swap(fresh);
        } else {
            m_storage.assign(std::string_view(buffer).substr(0, m_length));
        }
    }
    friend bool operator==(const KeptPrefix& kept, std::string_view bytes) { return kept.bytes() == bytes; }

private:
    std::string m_storage;
    const std::string* m_borrowed = nullptr;
    size_t m_length = 0;
};

// What the request builder knew of the body a prefix was taken of, so that the next body's check
// need not read the messages again: the history's mark taken when it was written, its message
// count, where its messages began and its prefix ended, and the request's inputs besides the
// messages that the messages' bytes depend on (the builder's own encoding). Not `valid`: nothing
// is known, the bytes are compared.
struct PrefixWitness {
    bool valid = false;
    HistoryMark mark;
    size_t messages = 0;
    size_t head_end = 0;
    size_t prefix_end = 0;
    std::string context;
};

// What a check may take as known of a body: its bytes from `from` up to `to` (the previous
// prefix's end) are those of the previous request's body at the same places, because the messages
// written there are untouched since and written alike. Only the bytes before `from` are compared.
struct PrefixProof {
    size_t from = 0;
    size_t to = 0;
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
    // is a stand-in for the hash of its kept bytes, which the next check that compares takes.
    bool previous_unhashed = false;
    bool current_unhashed = false;
    // The builder's knowledge of the previous and current bodies; they move with the prefixes.
    PrefixWitness previous_witness;
    PrefixWitness current_witness;
    // Checks whose message bytes were known the same without being compared.
    uint64_t proven_checks = 0;
};

// Whether a dialect's bodies are compared: Anthropic messages, chat completions, Gemini
// generateContent and OpenAI responses.
bool cache_break_tracked(ai::WireDialect dialect);
// Hashes the body and compares it with the previous request's values; the new values become the
// current ones, moving them to the previous slot is the sender's business.
void cache_break_detect(CacheBreakTracking& tracking, std::string_view body, const BodyMarks& marks,
                        std::optional<PrefixProof> proof = std::nullopt);
// The same check of the body a writer holds in `buffer`. A buffer larger than `read_above` has the
// kept bytes read there instead of copied (a long history's body is not copied, nor a copy's pages
// faulted in), until `cache_break_bytes_keep` makes them the tracking's own: called before that
// buffer changes. A smaller one's are copied as `cache_break_detect` copies them. The storage of
// the previous bytes, no longer needed then, goes to `spare` when given (emptied, its room kept).
// With `proof`, the bytes it covers are taken as the same without being compared (a build with the
// checks on compares them too and stops on a proof that was wrong).
void cache_break_detect_in_place(CacheBreakTracking& tracking, const std::string& buffer, const BodyMarks& marks,
                                 size_t read_above, std::string* spare = nullptr,
                                 std::optional<PrefixProof> proof = std::nullopt);
// Before `buffer` changes: the bytes the checks read in it become the tracking's own. A buffer its
// writer would shrink at its next use (larger than `take_above`, given `fresh_room` instead) is
// taken whole in the same step; a smaller one's kept bytes are copied and the buffer left as it is.
void cache_break_bytes_keep(CacheBreakTracking& tracking, std::string& buffer, size_t take_above, size_t fresh_room);
// After the request was sent: the current values become the previous ones.
void cache_break_request_sent(CacheBreakTracking& tracking);

} // namespace quarnel::agent
