#include "agent/prompt_cache_profile.h"

#include "platform/error.h"
#include "state/hash/fnv.h"

#include <algorithm>
#include <utility>

namespace quarnel::agent {

uint8_t provider_cache_family(std::string_view provider)
{
    if (provider == "anthropic" || provider == "claude-code")
        return 0;
    if (provider == "google" || provider == "antigravity")
        return 2;
    if (provider == "openai" || provider == "codex" || provider == "muse")
        return 4;
    return 1;
}

PromptCacheProfile prompt_cache_profile(std::string_view provider, uint8_t family, std::string_view model,
                                        bool retention_24h)
{
    using std::chrono::seconds;
    PromptCacheProfile profile;
    if (retention_24h) {
        profile.ttl = profile.ttl_long = profile.window = seconds(86400);
    } else if (provider == "kimi" || provider == "muse" || provider == "openai") {
        profile.ttl = profile.ttl_long = seconds(1500);
    } else if (provider == "google") {
        profile.ttl = profile.ttl_long = seconds(120);
    } else if (provider == "anthropic") {
        profile.ttl_long = seconds(3600);
    } else if (provider == "claude-code") {
        profile.ttl = seconds(3300);
        profile.ttl_long = seconds(3600);
    } else if (provider == "antigravity") {
        profile.ttl = profile.ttl_long = seconds(600);
    }

    const auto costs = [&](uint16_t base, uint16_t long_form) {
        profile.write_cost_percent = base;
        profile.write_cost_long_percent = long_form;
    };
    if (family == 1) {
        if ((provider == "openrouter" || provider == "orcarouter") && model.size() >= 10
            && model.starts_with("anthropic/"))
            costs(125, 125);
        else if (provider == "claude-code")
            costs(125, 200);
        else
            costs(100, 100);
    } else if (family == 0) {
        if (provider == "agy-cli")
            costs(100, 100);
    } else if (provider != "claude-code") {
        costs(100, 100);
    }
    return profile;
}

PromptCacheProfile prompt_cache_profile_for_request(std::string_view provider, ai::WireDialect dialect,
                                                    std::string_view model, bool retention_24h)
{
    return prompt_cache_profile(provider, static_cast<uint8_t>(dialect), model, retention_24h);
}

bool cache_break_tracked(ai::WireDialect dialect)
{
    using enum ai::WireDialect;
    return dialect == AnthropicMessages || dialect == ChatCompletions || dialect == GeminiGenerateContent
        || dialect == OpenAiResponses;
}

namespace {

// Takes a prefix hash left to be taken while its bytes are kept: in their own string, or at the
// front of `other` once that took them over.
void prefix_hash_take(CacheBreakValues& values, bool& unhashed, std::string_view own, std::string_view other)
{
    if (!unhashed)
        return;
    const std::string_view bytes = own.size() == values.prefix_length ? own : other.substr(0, values.prefix_length);
    values.prefix_hash = state::fnv1a_64(bytes);
    unhashed = false;
}

} // namespace

namespace {

// How a check keeps this body's prefix bytes: grown from the previous bytes it starts with, by what
// was added after `shorter`, or anew.
struct PrefixKeeping {
    bool from_previous = false;
    size_t shorter = 0;
    size_t length = 0;
};

// Whether the body starts with the previous prefix's kept bytes. A proof that covers them up to
// their end leaves only the bytes before it to compare.
bool starts_with_previous(CacheBreakTracking& tracking, std::string_view body, std::optional<PrefixProof> proof)
{
    const std::string_view kept = tracking.previous_prefix.bytes();
    if (!proof || proof->to != kept.size() || proof->from > proof->to || body.size() < proof->to)
        return body.starts_with(kept);
    const bool same = body.substr(0, proof->from) == kept.substr(0, proof->from);
#ifdef QUARNEL_PREFIX_PROOF_CHECK
    // Every test run checks the proof against the bytes themselves.
    if (same != body.starts_with(kept))
        fatal("the cache-break check's proof of unchanged messages was wrong: the history changed without a record, "
              "or a message's bytes depend on more than the message and the request's inputs");
#endif
    if (same)
        tracking.proven_checks += 1;
    return same;
}

// The comparison of a check; the bytes are kept by the caller.
PrefixKeeping cache_break_compare(CacheBreakTracking& tracking, std::string_view body, const BodyMarks& marks,
                                  std::optional<PrefixProof> proof)
{
    const size_t n = body.size();
    const size_t head = std::min(marks.head_end, n);
    const size_t conversation = std::min(marks.conversation_end, n);

    uint64_t stable = 0;
    if (head == 0 && conversation == 0) {
        stable = state::fnv1a_64(body);
    } else {
        stable = state::fnv1a_64(body.substr(0, head));
        stable = state::fnv1a_64_extend(stable, std::string_view("\xff", 1));
        if (n > conversation)
            stable = state::fnv1a_64_extend(stable, body.substr(conversation));
    }
    const size_t prefix_length = marks.cache_point >= 1 && marks.cache_point <= n ? marks.cache_point : conversation;

    const CacheBreakValues& before = tracking.previous;
    const bool had_stable = before.stable_hash.has_value();
    const bool had_prefix = before.prefix_hash.has_value();
    const bool stable_same = had_stable && *before.stable_hash == stable;
    const bool old_length_valid = before.prefix_length >= 1 && before.prefix_length <= n;
    // This body's prefix and the previous one's length of it share their start, nearly the whole
    // conversation: it is hashed once, and the longer of the two extends the shorter's hash.
    const bool old_wanted = had_prefix && old_length_valid;
    const size_t shorter = old_wanted ? std::min(prefix_length, before.prefix_length) : prefix_length;
    // The previous prefix's own bytes, when kept and the same here, have the hash already.
    const bool old_bytes_here = old_wanted && shorter == before.prefix_length
        && tracking.previous_prefix.size() == before.prefix_length && starts_with_previous(tracking, body, proof);
    // Any other body compares hashes, and its prefix takes the previous one's bytes' place: the
    // previous hash is taken first if it was left for later.
    if (!old_bytes_here)
        prefix_hash_take(tracking.previous, tracking.previous_unhashed, tracking.previous_prefix.bytes(),
                         tracking.current_prefix.bytes());
    // A body that starts with the previous bytes matches them whatever their hash; while that
    // hash is still to be taken, so is this one, of the previous bytes and what was added. So a
    // run of one request (a one-shot turn over a long history) never hashes its conversation.
    const bool defer = old_bytes_here ? tracking.previous_unhashed : !old_wanted;
    uint64_t prefix = 0;
    bool prefix_same = old_bytes_here;
    if (!defer) {
        const uint64_t common = old_bytes_here ? *before.prefix_hash : state::fnv1a_64(body.substr(0, shorter));
        const auto extended = [&](size_t length) {
            return length == shorter ? common : state::fnv1a_64_extend(common, body.substr(shorter, length - shorter));
        };
        prefix = extended(prefix_length);
        prefix_same = old_wanted && *before.prefix_hash == extended(before.prefix_length);
    }

    if (had_stable && !stable_same)
        tracking.stable_flags |= CACHE_BREAK_STABLE_CHANGED;
    uint8_t verdict = CACHE_VERDICT_NOTHING;
    if (!had_prefix) {
        if (had_stable)
            verdict = stable_same ? CACHE_VERDICT_MATCH : CACHE_VERDICT_MISMATCH;
    } else {
        if (!prefix_same)
            tracking.prefix_flags |= CACHE_BREAK_PREFIX_DIVERGED;
        verdict = prefix_same && (!had_stable || stable_same) ? CACHE_VERDICT_MATCH : CACHE_VERDICT_MISMATCH;
    }
    tracking.current = CacheBreakValues{stable, prefix, prefix_length};
    tracking.current_unhashed = defer;
    tracking.verdict = verdict;
    return {old_bytes_here, shorter, prefix_length};
}

} // namespace

void cache_break_detect(CacheBreakTracking& tracking, std::string_view body, const BodyMarks& marks,
                        std::optional<PrefixProof> proof)
{
    const PrefixKeeping keeping = cache_break_compare(tracking, body, marks, proof);
    if (keeping.from_previous) {
        // The body starts with the previous bytes: they are taken over and only what was added is
        // copied. A second check before the request goes out finds none and hashes its prefix whole.
        tracking.current_prefix = std::move(tracking.previous_prefix);
        tracking.current_prefix.append(body.substr(keeping.shorter, keeping.length - keeping.shorter));
    } else {
        tracking.current_prefix.assign(body.substr(0, keeping.length));
    }
}

void cache_break_detect_in_place(CacheBreakTracking& tracking, const std::string& buffer, const BodyMarks& marks,
                                 size_t read_above, std::string* spare, std::optional<PrefixProof> proof)
{
    // A small body's bytes are copied: only what was added to the previous ones. Bytes still read
    // in this buffer would have been overwritten by this body (the caller keeps them first).
    if (buffer.capacity() <= read_above || tracking.previous_prefix.borrows(buffer)
        || tracking.current_prefix.borrows(buffer)) {
        cache_break_detect(tracking, buffer, marks, proof);
        return;
    }
    const PrefixKeeping keeping = cache_break_compare(tracking, buffer, marks, proof);
    // The same bytes as the copy would hold, read where the body stands; the previous ones, taken
    // over by the copy, are gone either way.
    if (keeping.from_previous) {
        std::string storage = tracking.previous_prefix.release();
        if (spare && storage.capacity() > spare->capacity())
            *spare = std::move(storage);
    }
    tracking.current_prefix.borrow(buffer, keeping.length);
}

void cache_break_bytes_keep(CacheBreakTracking& tracking, std::string& buffer, size_t take_above, size_t fresh_room)
{
    tracking.previous_prefix.keep(buffer, take_above, fresh_room);
    tracking.current_prefix.keep(buffer, take_above, fresh_room);
}

void cache_break_request_sent(CacheBreakTracking& tracking)
{
    // Sent again without a check: the current values' bytes went to the previous slot the first
    // time, and are dropped now, so their hash is taken first.
    if (tracking.current_prefix.size() != tracking.current.prefix_length)
        prefix_hash_take(tracking.current, tracking.current_unhashed, tracking.current_prefix.bytes(),
                         tracking.previous_prefix.bytes());
    tracking.previous = tracking.current;
    tracking.previous_unhashed = tracking.current_unhashed;
    // Swapped, not copied: only the previous bytes are read, and a second call without a new
    // request leaves none, so the next check hashes its prefix whole. The old previous bytes'
    // storage takes the next request's prefix, so a long history's prefix is not allocated (and
    // its pages faulted in) afresh for every request.
    std::swap(tracking.previous_prefix, tracking.current_prefix);
    tracking.current_prefix.clear();
    // The witness goes with its prefix (its context's room is kept for the next one).
    std::swap(tracking.previous_witness, tracking.current_witness);
    tracking.current_witness.valid = false;
}

} // namespace quarnel::agent
