/*
 * Cuts a query into a short list of distinct term keys and tells which of them a line of text
 * holds. Both sides go through word_parts_scan and word_term_key, so a word in a file and a word
 * in the query get the same key. TermMatchMemo stores the outcome per word hash in an
 * open-addressed table, so repeated words cost a probe instead of a new key. Its stored values are
 * positions in the term list, so one memo must be used with the same list throughout.
 */
#include "tools/index/query_words.h"

#include "tools/index/words.h"

#include <algorithm>

namespace quarnel::tools {

namespace {

// Must be a power of two, because slots are picked by masking with the capacity minus 1; grow
// doubles it and so keeps that true.
constexpr size_t MEMO_START_SLOTS = 4096;
constexpr uint64_t MEMO_SLOT_MULTIPLIER = 0x9E3779B97F4A7C15ull;

size_t memo_slot_of(uint64_t hash, size_t capacity)
{
    // Multiplying spreads the hash, and the shift picks the upper half of the product, which
    // depends on more of the hash's bits than the lower half does.
    return size_t((hash * MEMO_SLOT_MULTIPLIER) >> 32) & (capacity - 1);
}

} // namespace

std::vector<uint32_t> query_terms(std::string_view query)
{
    struct Pass {
        std::vector<uint32_t> terms;
        std::string scratch;
    } pass;
    std::string lowered;
    word_parts_scan(query, lowered, [](void* context, std::string_view part, bool) {
        Pass& p = *static_cast<Pass*>(context);
        if (p.terms.size() >= QUERY_TERMS_MAX)
            return;
        const std::optional<uint32_t> key = word_term_key(part, p.scratch);
        // A repeated word adds no second entry, so a term has one position and one mask bit.
        if (key && std::find(p.terms.begin(), p.terms.end(), *key) == p.terms.end())
            p.terms.push_back(*key);
    }, &pass);
    return std::move(pass.terms);
}

TermMatchMemo::TermMatchMemo() : m_slots(MEMO_START_SLOTS, 0), m_values(MEMO_START_SLOTS, -1) {}

void TermMatchMemo::grow()
{
    std::vector<uint64_t> slots(m_slots.size() * 2, 0);
    std::vector<int32_t> values(slots.size(), -1);
    for (size_t i = 0; i < m_slots.size(); ++i) {
        // Zero marks a free slot. The stored hashes are distinct, so moving them needs a free slot
        // but no comparison.
        if (m_slots[i] == 0)
            continue;
        size_t at = memo_slot_of(m_slots[i], slots.size());
        while (slots[at] != 0)
            at = (at + 1) & (slots.size() - 1);
        slots[at] = m_slots[i];
        values[at] = m_values[i];
    }
    m_slots = std::move(slots);
    m_values = std::move(values);
}

int32_t TermMatchMemo::value_of(uint64_t hash, std::string_view word, const std::vector<uint32_t>& terms)
{
    // Zero is taken by the free slots, so a word with that hash is stored under 1.
    if (hash == 0)
        hash = 1;
    size_t at = memo_slot_of(hash, m_slots.size());
    while (m_slots[at] != 0) {
        // The hash alone decides; the word itself is not kept or compared.
        if (m_slots[at] == hash)
            return m_values[at];
        at = (at + 1) & (m_slots.size() - 1);
    }
    int32_t value = -1;
    if (const std::optional<uint32_t> key = word_term_key(word, m_scratch)) {
        const auto found = std::find(terms.begin(), terms.end(), *key);
        if (found != terms.end())
            value = int32_t(found - terms.begin());
    }
    m_slots[at] = hash;
    m_values[at] = value;
    ++m_count;
    // With 4096 slots this first holds at the 2048th word. Free slots therefore remain, and the
    // probe loops above always end. Growing moves the entries, so it has to come after the writes
    // to at.
    if (m_slots.size() < 2 * m_count + 2)
        grow();
    return value;
}

uint32_t TermMatchMemo::line_term_mask(const std::vector<uint32_t>& terms, std::string_view line)
{
    struct Pass {
        TermMatchMemo& memo;
        const std::vector<uint32_t>& terms;
        uint32_t mask = 0;
    } pass{*this, terms};
    word_parts_scan(line, m_lowered, [](void* context, std::string_view part, bool wide) {
        Pass& p = *static_cast<Pass*>(context);
        const uint64_t hash = wide ? fnv1a64(part) : ascii_word_key(part);
        const int32_t value = p.memo.value_of(hash, part, p.terms);
        // The shift stays within 32 bits because query_terms yields at most QUERY_TERMS_MAX terms.
        if (value >= 0)
            p.mask |= uint32_t(1) << uint32_t(value);
    }, &pass);
    return pass.mask;
}

} // namespace quarnel::tools
