/*
 * Cuts the files into shards, turns each shard's texts into sorted, delta-coded posting lists, and
 * plans how the shards' lists join. Within a shard, add_text gathers (trigram, file) pairs;
 * build_shard_finish then sorts and codes them and takes the terms out of the word tables. The
 * pairs stay in the scratch until then, so a shard must be finished before the same scratch takes
 * texts of another. The merge plans rely on the key order that finishing leaves behind, and
 * shard_postings_rebase fits a later shard's list onto an earlier one.
 */
#include "tools/index/shards.h"

#include "tools/index/format.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

namespace quarnel::tools {

namespace {

constexpr size_t SHARD_KEYS = size_t(1) << 24;

// Two digits of 12 bits cover the 24-bit key exactly, so grams_finish needs two passes and 4096
// counters.
constexpr unsigned SHARD_RADIX_BITS = 12;
constexpr size_t SHARD_RADIX = size_t(1) << SHARD_RADIX_BITS;

void shard_leb_append(std::string& out, uint64_t value)
{
    if (value < 0x80) {
        out.push_back(char(value));
        return;
    }
    leb128_append(out, value);
}

// The S-way merge of the shards' sorted keys; `key_of(shard, i)` and `size_of(shard)`.
template <class KeyOf, class SizeOf>
ShardMergePlan shard_plan(size_t shards, KeyOf key_of, SizeOf size_of)
{
    // Each shard's keys must strictly ascend: a round takes at most one entry per shard, so a
    // repeated key would come out as two keys. Shards with keys {5, 9} and {5, 7} give keys 5, 7,
    // 9, parts (0,0) (1,0) (1,1) (0,1) and starts 0, 2, 3, 4.
    ShardMergePlan plan;
    std::vector<uint32_t> at(shards, 0);
    size_t total = 0;
    for (size_t s = 0; s < shards; ++s)
        total += size_of(s);
    plan.parts.reserve(total);
    for (;;) {
        // 64 bits wide, so the end marker differs from every 32-bit key, 0xffffffff included.
        uint64_t lowest = std::numeric_limits<uint64_t>::max();
        for (size_t s = 0; s < shards; ++s)
            if (at[s] < size_of(s))
                lowest = std::min<uint64_t>(lowest, key_of(s, at[s]));
        if (lowest == std::numeric_limits<uint64_t>::max())
            break;
        plan.keys.push_back(uint32_t(lowest));
        plan.starts.push_back(uint32_t(plan.parts.size()));
        for (size_t s = 0; s < shards; ++s)
            if (at[s] < size_of(s) && key_of(s, at[s]) == lowest)
                plan.parts.emplace_back(uint32_t(s), at[s]++);
    }
    plan.starts.push_back(uint32_t(plan.parts.size()));
    return plan;
}

} // namespace

ShardScratch::ShardScratch() : m_seen(static_cast<uint64_t*>(std::calloc(SHARD_KEYS / 64, sizeof(uint64_t))))
{
    if (!m_seen)
        throw std::bad_alloc(); // as the allocation by `new` would
}

void ShardScratch::add_text(uint32_t file, std::string_view text)
{
    if (text.size() < 3)
        return;
    if (m_touched.size() < text.size())
        m_touched.resize(text.size());
    uint64_t* const seen = m_seen.get();
    uint32_t* const touched = m_touched.data();
    const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t distinct = 0;
    uint32_t window = uint32_t(gram_fold(bytes[0])) << 8 | gram_fold(bytes[1]);
    for (size_t i = 2; i < text.size(); ++i) {
        window = ((window << 8) | gram_fold(bytes[i])) & 0xffffff;
        uint64_t& word = seen[window >> 6];
        const uint64_t bit = uint64_t(1) << (window & 63);
        // Written every time but kept only when the bit was new, since only then does `distinct`
        // move on.
        touched[distinct] = window;
        distinct += (word & bit) == 0;
        word |= bit;
    }
    // Coding files from 1 leaves 0 to mean no earlier file; key 0x616263 in file 4 becomes the
    // pair 0x0061626300000005.
    const uint64_t coded = uint64_t(file) + 1;
    const size_t at = m_pairs.size();
    m_pairs.resize(at + distinct);
    uint64_t* const pairs = m_pairs.data() + at;
    // Clearing just the touched words leaves the whole bitmap zero for the next text, without a
    // sweep over all keys.
    for (size_t k = 0; k < distinct; ++k) {
        const uint32_t key = touched[k];
        seen[key >> 6] = 0; // every bit set belongs to this file
        pairs[k] = uint64_t(key) << 32 | coded;
    }
}

void ShardScratch::grams_finish(BuildShard& shard)
{
    // Two stable passes over the key's 24 bits; each file's pairs were added in file order.
    std::vector<uint64_t>& pairs = m_pairs;
    m_sorted.resize(pairs.size());
    std::vector<size_t> counts(SHARD_RADIX);
    for (unsigned shift = 32; shift < 56; shift += SHARD_RADIX_BITS) {
        std::fill(counts.begin(), counts.end(), 0);
        for (uint64_t pair : pairs)
            ++counts[(pair >> shift) & (SHARD_RADIX - 1)];
        // Turns the counts into start positions: 2, 3, 1 become 0, 2, 5.
        size_t sum = 0;
        for (size_t& count : counts)
            sum += std::exchange(count, sum);
        for (uint64_t pair : pairs)
            m_sorted[counts[(pair >> shift) & (SHARD_RADIX - 1)]++] = pair;
        pairs.swap(m_sorted);
    }
    shard.gram_bytes.reserve(pairs.size() + pairs.size() / 4);
    for (size_t i = 0; i < pairs.size();) {
        const uint32_t key = uint32_t(pairs[i] >> 32);
        ShardGram gram{key, 0, shard.gram_bytes.size(), 0};
        for (; i < pairs.size() && uint32_t(pairs[i] >> 32) == key; ++i) {
            // The low half is the coded file. Files 0 and 4 are coded 1 and 5 and stored as 1 and
            // 4; ascending order keeps the difference from wrapping.
            const uint32_t coded = uint32_t(pairs[i]);
            shard_leb_append(shard.gram_bytes, coded - gram.last);
            gram.last = coded;
        }
        gram.length = shard.gram_bytes.size() - gram.offset;
        shard.grams.push_back(gram);
    }
    pairs.clear();
}

std::vector<BuildShard> build_shards_plan(const std::vector<SelectedFile>& files, size_t count)
{
    std::vector<BuildShard> shards;
    if (files.empty())
        return shards;
    count = std::clamp<size_t>(count, 1, files.size());
    uint64_t total = 0;
    // The extra 1 gives empty files a weight too.
    for (const SelectedFile& file : files)
        total += std::min<uint64_t>(file.size, INDEX_FILE_MAX) + 1;
    // A shard ends once it holds its share of the bytes, leaving a file for each shard after it.
    uint64_t sum = 0;
    uint32_t first = 0;
    for (size_t f = 0; f < files.size(); ++f) {
        sum += std::min<uint64_t>(files[f].size, INDEX_FILE_MAX) + 1;
        const size_t made = shards.size();
        const bool last_file = f + 1 == files.size();
        // Compares running totals without dividing: four files of weight 10 in two shards close
        // the first after the second file, as 20 * 2 >= 40 * 1.
        const bool share_met = sum * count >= total * (made + 1);
        // As many files remain as shards still to make, so each must get one; this makes the
        // result exactly the clamped `count`.
        const bool must_end = files.size() - (f + 1) == count - made - 1;
        if (last_file || (made + 1 < count && (share_met || must_end))) {
            BuildShard shard;
            shard.first = first;
            shard.end = uint32_t(f + 1);
            shards.push_back(std::move(shard));
            first = uint32_t(f + 1);
        }
    }
    return shards;
}

void build_shard_finish(ShardScratch& scratch, BuildShard& shard, WordTables& tables)
{
    scratch.grams_finish(shard);
    std::vector<uint32_t> keys = tables.take_terms();
    std::vector<TermPostings> postings = tables.take_postings();
    shard.terms.reserve(keys.size());
    for (size_t t = 0; t < keys.size() && t < postings.size(); ++t) {
        // Flushed before the move, so the shard's postings are complete when they are merged.
        term_postings_flush(postings[t]);
        shard.terms.push_back({keys[t] == 0 ? 1u : keys[t], keys[t], std::move(postings[t])});
    }
    std::sort(shard.terms.begin(), shard.terms.end(),
              [](const ShardTerm& a, const ShardTerm& b) { return a.lookup < b.lookup; });
}

ShardMergePlan shard_grams_plan(const std::vector<BuildShard>& shards)
{
    return shard_plan(
        shards.size(), [&](size_t s, size_t i) { return shards[s].grams[i].key; },
        [&](size_t s) { return shards[s].grams.size(); });
}

ShardMergePlan shard_terms_plan(const std::vector<BuildShard>& shards)
{
    return shard_plan(
        shards.size(), [&](size_t s, size_t i) { return shards[s].terms[i].lookup; },
        [&](size_t s) { return shards[s].terms.size(); });
}

std::string_view shard_postings_rebase(std::string_view bytes, uint32_t before, bool weighted, std::string& head)
{
    head.clear();
    Leb128Step first;
    // With no earlier file, or a first entry that does not decode, the bytes pass through
    // unchanged and `head` stays empty.
    if (before == 0 || !leb128_read(bytes, 0, first))
        return bytes;
    const uint64_t file = weighted ? first.value >> 3 : first.value;
    // With `before` 4, a first file of 10 becomes 6; weighted, 82 (file 10, class 2) becomes 50.
    // The floor at 0 keeps the subtraction from wrapping.
    const uint64_t rebased = file >= before ? file - before : 0;
    leb128_append(head, weighted ? (rebased << 3) | (first.value & 7) : rebased);
    // Still a view into the shard's own bytes, which must outlive it; the joined list is `head`
    // followed by this.
    return bytes.substr(first.length);
}

} // namespace quarnel::tools
