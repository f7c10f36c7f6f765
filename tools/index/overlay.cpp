/*
 * Turns the changed and added paths of an overlay into in-memory records that the searches can
 * test and score beside the index's own files. overlay_records hands out the cached set while the
 * stamps still match the disk; otherwise it reads the files again and gathers their trigrams,
 * weighted terms and symbols. The cache is shared between threads under a reader-writer lock, and
 * a stored set is const, so a caller can go on using its reference after another thread has
 * replaced the set. The trigram test can only rule a file out: a true answer means that the text
 * still has to be searched.
 */
#include "tools/index/overlay.h"

#include "tools/index/build.h"
#include "tools/index/symbols.h"
#include "tools/index/words.h"

#include "platform/file_read.h"
#include "text/code_language.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <shared_mutex>

namespace quarnel::tools {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t STAMP_UNREADABLE = std::numeric_limits<uint64_t>::max();

bool overlay_literal_may_match(const OverlayFileRecord& record, std::string_view literal, bool ignore_case)
{
    // Fewer than three bytes hold no whole trigram, so the record has nothing to rule the file out
    // with.
    if (literal.size() < 3)
        return true;
    if (ignore_case && std::any_of(literal.begin(), literal.end(), [](char c) { return uint8_t(c) >= 0x80; }))
        return true;
    // The record's list comes from the same query_gram_keys over the whole text, so one gram
    // missing from it rules the file out. The binary search relies on that list being sorted.
    for (const uint32_t gram : query_gram_keys(literal))
        if (!std::binary_search(record.trigrams.begin(), record.trigrams.end(), gram))
            return false;
    return true;
}

bool overlay_query_may_match(const OverlayFileRecord& record, const GramQuery& query, bool ignore_case)
{
    switch (query.kind) {
    case GramQuery::Kind::All:
        return true;
    case GramQuery::Kind::Literal:
        return overlay_literal_may_match(record, query.literal, ignore_case);
    case GramQuery::Kind::And:
        // With no children this is true, so an empty And rules nothing out, while an empty Or
        // below is false and rejects the file.
        return std::all_of(query.children.begin(), query.children.end(),
                           [&](const GramQuery& child) { return overlay_query_may_match(record, child, ignore_case); });
    case GramQuery::Kind::Or:
        return std::any_of(query.children.begin(), query.children.end(),
                           [&](const GramQuery& child) { return overlay_query_may_match(record, child, ignore_case); });
    }
    // Reached only for a kind outside the cases above; such a query keeps the file as a candidate.
    return true;
}

// The record of one file, its symbols appended to `symbols` under record number `number`.
OverlayFileRecord overlay_record_build(std::string path, const fs::path& full, uint64_t number,
                                       std::vector<OverlaySymbol>& symbols, std::string& buffer, std::string& scratch)
{
    OverlayFileRecord record;
    record.path = std::move(path);
    // The record is returned even when the read fails, with just its path set, so that records and
    // stamps keep the same positions. read_as_text stays false, and the searches skip the record
    // by it.
    if (!read_indexable_text(full, buffer))
        return record;
    record.read_as_text = true;
    record.text_length = buffer.size();
    record.trigrams = query_gram_keys(buffer);
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    // The passes only append, so a key may occur in pairs many times and with different weights;
    // the sort and the loop below merge them.
    overlay_file_terms(buffer, WORD_WEIGHT_TEXT, scratch, pairs);
    overlay_file_terms(leading_comment_block(buffer), WORD_WEIGHT_LEADING_COMMENT, scratch, pairs);
    overlay_file_terms(record.path, WORD_WEIGHT_PATH, scratch, pairs);
    const text::CodeLanguage language = text::code_language_from_path(record.path);
    if (language != text::CodeLanguage::None) {
        symbols_of_text(language, buffer, [&](const FoundSymbol& symbol, uint32_t line) {
            if (symbol.kind == SymbolKind::None)
                return;
            // The name is copied because the caller reuses the buffer for the next file.
            symbols.push_back({std::string(symbol.name), number, line, uint8_t(symbol.kind)});
            overlay_file_terms(symbol.name, WORD_WEIGHT_SYMBOL, scratch, pairs);
        });
    }
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Sums one run of equal keys at a time, stopping at the 32-bit maximum instead of wrapping.
    // Pairs (5,2) (5,3) (9,1) give key 5 the weight 5 and key 9 the weight 1. Walking the runs in
    // order also leaves terms sorted by key, as the binary search in ranked_word_search needs.
    for (size_t i = 0; i < pairs.size();) {
        uint32_t weight = 0;
        size_t j = i;
        for (; j < pairs.size() && pairs[j].first == pairs[i].first; ++j)
            weight = pairs[j].second > std::numeric_limits<uint32_t>::max() - weight ? std::numeric_limits<uint32_t>::max()
                                                                                      : weight + pairs[j].second;
        record.terms.emplace_back(pairs[i].first, term_weight_class(weight));
        i = j;
    }
    return record;
}

bool overlay_stamps_hold(const OverlayRecords& records, const fs::path& root)
{
    for (size_t i = 0; i < records.records.size(); ++i)
        if (i >= records.stamps.size() || file_stamp(root / fs::path(records.records[i].path)) != records.stamps[i])
            return false;
    return true;
}

} // namespace

FileStamp file_stamp(const fs::path& path)
{
    const Result<platform::PathFacts> facts = platform::path_facts(path, platform::FollowLinks::No);
    if (!facts)
        return {STAMP_UNREADABLE, STAMP_UNREADABLE};
    return {facts->size, uint64_t(std::max<int64_t>(0, facts->modified_ns))};
}

void overlay_file_terms(std::string_view text, uint32_t weight, std::string& scratch,
                        std::vector<std::pair<uint32_t, uint32_t>>& pairs)
{
    // The lambda captures nothing; what it needs reaches it through the context pointer.
    struct Pass {
        std::string& scratch;
        std::vector<std::pair<uint32_t, uint32_t>>& pairs;
        uint32_t weight;
    } pass{scratch, pairs, weight};
    std::string lowered;
    word_parts_scan(text, lowered, [](void* context, std::string_view part, bool) {
        Pass& p = *static_cast<Pass*>(context);
        // Adds one pair per occurrence: a word met three times gives three pairs, which
        // overlay_record_build sums. Words without a term key add nothing.
        if (const std::optional<uint32_t> key = word_term_key(part, p.scratch))
            p.pairs.emplace_back(*key, p.weight);
    }, &pass);
}

bool overlay_record_may_match(const OverlayFileRecord& record, const GramQuery& query, bool ignore_case)
{
    return record.read_as_text && overlay_query_may_match(record, query, ignore_case);
}

std::shared_ptr<const OverlayRecords> overlay_records(const IndexOverlay& changes, const OpenedCodeIndex& index,
                                                      const fs::path& root)
{
    if (changes.changed.empty() && changes.added.empty())
        return nullptr;
    {
        // Readers may check the stamps side by side, since nothing is written under this lock. The
        // check asks the file system about the files until one differs, so even a cache hit costs
        // a metadata read per record.
        const std::shared_lock lock(changes.cache.lock);
        if (changes.cache.records && overlay_stamps_hold(*changes.cache.records, root))
            return changes.cache.records;
    }
    // Built without the lock; two searches may both build, and the later store wins.
    auto built = std::make_shared<OverlayRecords>();
    built->records.reserve(changes.changed.size() + changes.added.size());
    std::string buffer;
    std::string scratch;
    auto add = [&](std::string path, bool is_new, uint32_t k, uint32_t id_or_position) {
        const fs::path full = root / fs::path(path);
        // The stamp must be taken before the text is read. A write that falls between the two then
        // leaves an old stamp beside new text, and the next check rebuilds; in the other order old
        // text could be cached under the new stamp and be served as current.
        built->stamps.push_back(file_stamp(full));
        // records.size() is the position this record will get, and its symbols store that number,
        // so the record has to be pushed before the next one is built.
        OverlayFileRecord record =
            overlay_record_build(std::move(path), full, built->records.size(), built->symbols, buffer, scratch);
        record.is_new = is_new;
        record.new_index = k;
        record.changed = !is_new;
        record.id_or_position = id_or_position;
        built->records.push_back(std::move(record));
    };
    for (const uint32_t id : changes.changed)
        if (id < index.file_count()) // the changes are made from this index; anything else is a fault
            add(std::string(index.path_of(id)), false, 0, id);
    for (size_t k = 0; k < changes.added.size(); ++k)
        add(changes.added[k], true, uint32_t(k), uint32_t(code_index_find_path(index, changes.added[k])));
    // Sorting by name first puts names with a common prefix side by side, which code_index_query
    // uses to find short names by binary search.
    std::sort(built->symbols.begin(), built->symbols.end(), [](const OverlaySymbol& a, const OverlaySymbol& b) {
        if (a.name != b.name)
            return a.name < b.name;
        return a.record != b.record ? a.record < b.record : a.line < b.line;
    });
    std::shared_ptr<const OverlayRecords> shared = std::move(built);
    const std::unique_lock lock(changes.cache.lock);
    changes.cache.records = shared;
    return shared;
}

} // namespace quarnel::tools
