#include "tools/index/lookup.h"

#include "text/ascii.h"

#include <algorithm>
#include <limits>

namespace quarnel::tools {

namespace {

constexpr size_t LOOKUP_POSTINGS_MAX = 12;
constexpr size_t LOOKUP_NAMES_SPAN_MAX = 2u << 20;
constexpr size_t LOOKUP_LOOSE_CHUNK = 4681;

struct LookupRange {
    uint64_t start = 0;
    uint64_t length = 0;
    bool operator==(const LookupRange&) const = default;
};

std::vector<uint32_t> lookup_decode(std::string_view bytes)
{
    std::vector<uint32_t> out;
    uint64_t coded = 0;
    Leb128Step step;
    for (size_t pos = 0; pos < bytes.size() && leb128_read(bytes, pos, step); pos += step.length) {
        coded += step.value;
        out.push_back(uint32_t(coded - 1));
    }
    return out;
}

// The posting range of a key, none when absent.
Result<std::optional<LookupRange>> lookup_key_range(const OpenedCodeIndex& index, uint32_t key)
{
    const auto& fence = index.gram_fence;
    const size_t count = size_t(std::upper_bound(fence.begin(), fence.end(), key) - fence.begin());
    if (count == 0)
        return std::nullopt;
    const uint64_t block = count - 1;
    const uint64_t first = block * GRAM_FENCE_EVERY;
    const uint64_t end = std::min<uint64_t>(first + GRAM_FENCE_EVERY + 1, index.gram_count);
    if (first >= end)
        return std::unexpected(code_index_error("the gram fence points past the grams"));
    std::string entries;
    QUARNEL_TRY(index.read_section(SECTION_DICTIONARY, first * GRAM_ENTRY_SIZE, (end - first) * GRAM_ENTRY_SIZE, entries));
    const size_t read = size_t(end - first);
    const std::optional<size_t> k = entry_search_u32(entries, std::min<size_t>(GRAM_FENCE_EVERY, read), key);
    if (!k)
        return std::nullopt;
    const uint64_t start = le64(entries.data() + *k * GRAM_ENTRY_SIZE + 4);
    const uint64_t stop = *k + 1 < read ? le64(entries.data() + (*k + 1) * GRAM_ENTRY_SIZE + 4)
                                        : index.sections[SECTION_POSTINGS].length;
    if (stop < start || stop > index.sections[SECTION_POSTINGS].length)
        return std::unexpected(code_index_error("a posting list runs past its section"));
    return LookupRange{start, stop - start};
}

Result<GramCandidates> lookup_literal(const OpenedCodeIndex& index, std::string_view literal, bool ignore_case,
                                      GramNarrowing narrowing)
{
    if (literal.size() < 3)
        return GramCandidates();
    if (ignore_case && std::any_of(literal.begin(), literal.end(), [](char c) { return uint8_t(c) >= 0x80; }))
        return GramCandidates();
    std::vector<LookupRange> ranges;
    for (uint32_t key : query_gram_keys(literal)) {
        const std::optional<LookupRange> range = QUARNEL_TRY(lookup_key_range(index, key));
        if (!range)
            return GramCandidates(std::vector<uint32_t>());
        ranges.push_back(*range);
    }
    std::stable_sort(ranges.begin(), ranges.end(), [](const LookupRange& a, const LookupRange& b) { return a.length < b.length; });
    ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
    std::vector<uint32_t> candidates;
    std::string bytes;
    for (size_t i = 0; i < ranges.size() && i < LOOKUP_POSTINGS_MAX; ++i) {
        // The lists come shortest first, so once one is over the budget every later one is too.
        if (i > 0 && narrowing.list_bytes_per_candidate != UINT64_MAX &&
            ranges[i].length / candidates.size() > narrowing.list_bytes_per_candidate)
            break;
        QUARNEL_TRY(index.read_section(SECTION_POSTINGS, ranges[i].start, ranges[i].length, bytes));
        const std::vector<uint32_t> list = lookup_decode(bytes);
        if (i == 0) {
            candidates = list;
        } else {
            std::vector<uint32_t> kept;
            std::set_intersection(candidates.begin(), candidates.end(), list.begin(), list.end(), std::back_inserter(kept));
            candidates = std::move(kept);
        }
        if (candidates.empty())
            break;
    }
    return GramCandidates(std::move(candidates));
}

// Reads `count` symbol entries from `first` and the names they use.
struct LookupBlock {
    std::string entries;
    std::string names;
    uint64_t names_start = 0;
};
Result<LookupBlock> lookup_symbol_block(const OpenedCodeIndex& index, uint64_t first, uint64_t count)
{
    LookupBlock block;
    QUARNEL_TRY(index.read_section(SECTION_SYMBOLS, first * SYMBOL_ENTRY_SIZE, count * SYMBOL_ENTRY_SIZE, block.entries));
    const uint64_t start = le32(block.entries.data());
    const char* last = block.entries.data() + (count - 1) * SYMBOL_ENTRY_SIZE;
    const uint64_t end_raw = uint64_t(le32(last)) + uint8_t(last[4]);
    const uint64_t end = std::min<uint64_t>(end_raw, std::numeric_limits<uint32_t>::max());
    if (end < start || end - start > LOOKUP_NAMES_SPAN_MAX || end > index.sections[SECTION_NAMES].length)
        return std::unexpected(code_index_error("a symbol block runs past the names"));
    block.names_start = start;
    QUARNEL_TRY(index.read_section(SECTION_NAMES, start, end - start, block.names));
    return block;
}

// The name of entry `i` of a block, or none when it lies outside the names read.
std::optional<std::string_view> lookup_entry_name(const LookupBlock& block, size_t i)
{
    const char* p = block.entries.data() + i * SYMBOL_ENTRY_SIZE;
    const uint64_t offset = le32(p);
    const uint8_t length = uint8_t(p[4]);
    if (offset < block.names_start || offset - block.names_start + length > block.names.size())
        return std::nullopt;
    return std::string_view(block.names).substr(size_t(offset - block.names_start), length);
}

Result<std::optional<SymbolHit>> lookup_hit(const OpenedCodeIndex& index, const LookupBlock& block, size_t i)
{
    const char* p = block.entries.data() + i * SYMBOL_ENTRY_SIZE;
    const uint32_t file = le32(p + 6);
    const uint32_t line = le32(p + 10);
    if (file >= index.file_count() || line == 0)
        return std::unexpected(code_index_error("a symbol points past the files or to line zero"));
    return SymbolHit{file, line, uint8_t(p[5])};
}

Result<std::vector<SymbolHit>> lookup_sorted(const OpenedCodeIndex& index, std::string_view query, SymbolMatch mode)
{
    std::vector<SymbolHit> hits;
    size_t before = 0;
    for (size_t i = 0; i < index.fence_names.size(); ++i)
        if (index.fence_name(i) < query)
            ++before;
    for (uint64_t block_no = before == 0 ? 0 : before - 1;; ++block_no) {
        const uint64_t first = block_no * SYMBOL_FENCE_EVERY;
        if (first >= index.symbol_count || hits.size() >= SYMBOL_HITS_MAX)
            return hits;
        const uint64_t count = std::min<uint64_t>(SYMBOL_FENCE_EVERY, index.symbol_count - first);
        const LookupBlock block = QUARNEL_TRY(lookup_symbol_block(index, first, count));
        size_t lo = 0;
        size_t hi = size_t(count);
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            const std::optional<std::string_view> name = lookup_entry_name(block, mid);
            if (!name)
                return std::unexpected(code_index_error("a symbol name runs out of its block"));
            if (*name < query)
                lo = mid + 1;
            else
                hi = mid;
        }
        for (size_t i = lo; i < count; ++i) {
            const std::optional<std::string_view> name = lookup_entry_name(block, i);
            if (!name)
                return std::unexpected(code_index_error("a symbol name runs out of its block"));
            if (symbol_name_matches(mode, *name, query)) {
                if (hits.size() >= SYMBOL_HITS_MAX)
                    return hits;
                const std::optional<SymbolHit> hit = QUARNEL_TRY(lookup_hit(index, block, i));
                hits.push_back(*hit);
            } else if (*name > query) {
                return hits;
            }
        }
    }
}

Result<std::vector<SymbolHit>> lookup_loose(const OpenedCodeIndex& index, std::string_view query)
{
    std::vector<SymbolHit> hits;
    for (uint64_t first = 0; first < index.symbol_count && hits.size() < SYMBOL_HITS_MAX; first += LOOKUP_LOOSE_CHUNK) {
        const uint64_t count = std::min<uint64_t>(LOOKUP_LOOSE_CHUNK, index.symbol_count - first);
        const LookupBlock block = QUARNEL_TRY(lookup_symbol_block(index, first, count));
        bool matched = false;
        uint64_t previous_offset = std::numeric_limits<uint64_t>::max();
        for (size_t i = 0; i < count && hits.size() < SYMBOL_HITS_MAX; ++i) {
            const uint64_t offset = le32(block.entries.data() + i * SYMBOL_ENTRY_SIZE);
            if (offset != previous_offset) {
                const std::optional<std::string_view> name = lookup_entry_name(block, i);
                if (!name)
                    return std::unexpected(code_index_error("a symbol name runs out of its chunk"));
                matched = symbol_name_matches(SymbolMatch::Loose, *name, query);
                previous_offset = offset;
            }
            if (matched) {
                const std::optional<SymbolHit> hit = QUARNEL_TRY(lookup_hit(index, block, i));
                hits.push_back(*hit);
            }
        }
    }
    return hits;
}

} // namespace

size_t code_index_find_path(const OpenedCodeIndex& index, std::string_view path)
{
    size_t lo = 0;
    size_t hi = index.file_count();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (path_order_compare(index.path_of(mid), path) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::vector<uint32_t> query_gram_keys(std::string_view bytes)
{
    std::vector<uint32_t> keys;
    if (bytes.size() < 3)
        return keys;
    keys.reserve(bytes.size() - 2);
    for (size_t i = 0; i + 2 < bytes.size(); ++i)
        keys.push_back(gram_key(uint8_t(bytes[i]), uint8_t(bytes[i + 1]), uint8_t(bytes[i + 2])));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

std::optional<size_t> entry_search_u32(std::string_view entries, size_t count, uint32_t key)
{
    size_t lo = 0;
    size_t hi = count;
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        const uint32_t at = le32(entries.data() + mid * 12);
        if (at == key)
            return mid;
        if (at < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return std::nullopt;
}

Result<GramCandidates> index_candidate_files(const OpenedCodeIndex& index, const GramQuery& query, bool ignore_case,
                                             GramNarrowing narrowing)
{
    switch (query.kind) {
    case GramQuery::Kind::All:
        return GramCandidates();
    case GramQuery::Kind::Literal:
        return lookup_literal(index, query.literal, ignore_case, narrowing);
    case GramQuery::Kind::And: {
        GramCandidates result;
        for (const GramQuery& child : query.children) {
            GramCandidates list = QUARNEL_TRY(index_candidate_files(index, child, ignore_case, narrowing));
            if (!list)
                continue;
            if (!result) {
                result = std::move(list);
            } else {
                std::vector<uint32_t> kept;
                std::set_intersection(result->begin(), result->end(), list->begin(), list->end(), std::back_inserter(kept));
                result = std::move(kept);
            }
            if (result->empty())
                return result;
        }
        return result;
    }
    case GramQuery::Kind::Or: {
        std::vector<uint32_t> merged;
        for (const GramQuery& child : query.children) {
            const GramCandidates list = QUARNEL_TRY(index_candidate_files(index, child, ignore_case, narrowing));
            if (!list)
                return GramCandidates();
            std::vector<uint32_t> joined;
            std::set_union(merged.begin(), merged.end(), list->begin(), list->end(), std::back_inserter(joined));
            merged = std::move(joined);
        }
        return GramCandidates(std::move(merged));
    }
    }
    return GramCandidates();
}

bool symbol_name_matches(SymbolMatch mode, std::string_view name, std::string_view query)
{
    switch (mode) {
    case SymbolMatch::Exact:
        return name == query;
    case SymbolMatch::Prefix:
        return name.starts_with(query);
    case SymbolMatch::None:
        return false;
    case SymbolMatch::Loose:
        break;
    }
    if (query.find_first_of("-_") != std::string_view::npos) {
        if (query.size() > name.size())
            return false;
        for (size_t i = 0; i + query.size() <= name.size(); ++i)
            if (text::ascii_equal_nocase(name.substr(i, query.size()), query))
                return true;
        return false;
    }
    if (name.empty() || query.empty())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (text::ascii_lower(name[i]) != text::ascii_lower(query[0]))
            continue;
        size_t q = 0;
        for (size_t n = i; n < name.size() && q < query.size(); ++n) {
            if (name[n] == '_' || name[n] == '-')
                continue;
            if (text::ascii_lower(name[n]) != text::ascii_lower(query[q]))
                break;
            ++q;
        }
        if (q == query.size())
            return true;
    }
    return false;
}

Result<std::vector<SymbolHit>> symbol_lookup(const OpenedCodeIndex& index, std::string_view query, SymbolMatch mode)
{
    if (mode == SymbolMatch::Loose)
        return lookup_loose(index, query);
    return lookup_sorted(index, query, mode);
}

} // namespace quarnel::tools
