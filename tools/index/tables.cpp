/*
 * Joins what the reading shards collected into one index file, written front to back through a
 * hashing buffer, with the header filled in last. Two threads share the shards: a sort thread
 * takes symbols and names and reads terms, while the calling thread writes file table, paths and
 * trigrams; after the join the calling thread alone goes on. Sections that store offsets into a
 * later section are written first, so those lengths are worked out by a dry run that must match
 * the later writing byte for byte. Fences are gathered on the way and written at the end.
 */
#include "tools/index/tables.h"

#include "platform/file_stat.h"
#include "platform/thread_name.h"
#include "platform/thread_start.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>

namespace quarnel::tools {

namespace {

constexpr size_t TABLES_BUFFER = 65536;
constexpr size_t TABLES_SORT_STACK = 2u << 20;

// Compares as unsigned bytes, not by locale or case. The symbol section and its fence names come
// out in this order, so a search over them has to compare the same way.
bool tables_name_less(std::string_view a, std::string_view b) { return a < b; }

// The shards' symbols in shard order (so in file order, as one reader would have met them) and
// their names back to back, sorted by name, file and line.
struct SortedSymbols {
    std::vector<SymbolRecord> symbols;
    std::string names;
};

SortedSymbols tables_symbols_sorted(std::vector<BuildShard>& shards)
{
    SortedSymbols out;
    size_t symbols = 0;
    size_t bytes = 0;
    for (const BuildShard& shard : shards) {
        symbols += shard.symbols.size();
        bytes += shard.names.size();
    }
    out.symbols.reserve(symbols);
    out.names.reserve(bytes);
    for (BuildShard& shard : shards) {
        // Name offsets are relative to their shard, so they move by the bytes already joined: with
        // 100 bytes from the first shard, offset 5 in the second becomes 105.
        const uint32_t base = uint32_t(out.names.size());
        out.names += shard.names;
        for (SymbolRecord symbol : shard.symbols) {
            symbol.name_offset += base;
            out.symbols.push_back(symbol);
        }
        // Swapping with an empty temporary gives the memory back, which clear() need not do. It
        // keeps the shard's copy and the joined copy from both staying alive through the sort.
        std::vector<SymbolRecord>().swap(shard.symbols);
        std::string().swap(shard.names);
    }
    // The view is taken only after the last append, since a growing string may move its bytes.
    const std::string_view names = out.names;
    auto name_of = [&](const SymbolRecord& s) { return names.substr(s.name_offset, s.name_length); };
    // Equal names end up next to each other, which the symbol and name sections rely on to store a
    // repeated name once.
    std::sort(out.symbols.begin(), out.symbols.end(), [&](const SymbolRecord& a, const SymbolRecord& b) {
        const std::string_view na = name_of(a);
        const std::string_view nb = name_of(b);
        if (na != nb)
            return tables_name_less(na, nb);
        if (a.file != b.file)
            return a.file < b.file;
        return a.line < b.line;
    });
    return out;
}

// The merged terms: the first shard's key of each, the entries written (held at their maximum)
// and the merged postings' length.
struct MergedTerms {
    ShardMergePlan plan;
    // These three vectors run parallel to plan.keys: index k means the same term in each.
    std::vector<uint32_t> keys;
    std::vector<uint32_t> written;
    std::vector<uint64_t> lengths;
};

// Measures without writing or releasing anything. The lengths are needed before the postings go
// out, because the term entries in front of them hold offsets.
MergedTerms tables_terms_merged(const std::vector<BuildShard>& shards)
{
    MergedTerms out;
    out.plan = shard_terms_plan(shards);
    const size_t count = out.plan.keys.size();
    out.keys.resize(count);
    out.written.resize(count);
    out.lengths.resize(count);
    std::string head;
    for (size_t k = 0; k < count; ++k) {
        uint64_t written = 0;
        uint64_t length = 0;
        // Postings count files from 1, so 0 stands for no file before the first part.
        uint32_t before = 0;
        for (uint32_t p = out.plan.starts[k]; p < out.plan.starts[k + 1]; ++p) {
            const auto [s, i] = out.plan.parts[p];
            const ShardTerm& term = shards[s].terms[i];
            if (p == out.plan.starts[k])
                out.keys[k] = term.key;
            written += term.postings.written;
            // A shard's postings start counting from zero, so the front of a later part is recoded
            // against the last file of the part before it. The recoded bytes land in head, and
            // rest is what follows them.
            const std::string_view rest = shard_postings_rebase(term.postings.bytes, before, true, head);
            length += head.empty() ? rest.size() : head.size() + rest.size();
            before = term.postings.last_file;
        }
        // The sum is kept in 64 bits and held at the 32-bit maximum, so a very common term cannot
        // wrap round to a small count.
        out.written[k] = uint32_t(std::min<uint64_t>(written, std::numeric_limits<uint32_t>::max()));
        out.lengths[k] = length;
    }
    return out;
}

// Writes the merged postings of one term, releasing each shard's part.
void tables_term_postings_write(SectionWriter& writer, const ShardMergePlan& plan, size_t k,
                                std::vector<BuildShard>& shards, std::string& head)
{
    // Has to walk the parts just as tables_terms_merged does, with the same start and the same
    // before values, or the offsets already written would miss their postings.
    uint32_t before = 0;
    for (uint32_t p = plan.starts[k]; p < plan.starts[k + 1]; ++p) {
        TermPostings& postings = shards[plan.parts[p].first].terms[plan.parts[p].second].postings;
        const std::string_view rest = shard_postings_rebase(postings.bytes, before, true, head);
        writer.write(head);
        writer.write(rest);
        before = postings.last_file;
        // Released only after both writes, because rest may still point into these bytes.
        std::string().swap(postings.bytes);
    }
}

} // namespace

SectionWriter::SectionWriter(const platform::Fd& file) : m_file(file), m_digest(state::xxh64_start(0))
{
    m_buffer.reserve(TABLES_BUFFER);
    const uint64_t empty = state::xxh64_digest(state::xxh64_start(0));
    // A section that is never written keeps the digest of empty input.
    m_digests.fill(empty);
}

void SectionWriter::emit(std::string_view bytes)
{
    // Hashing comes before the error check, so digests go on covering the bytes after a failed
    // write. Bytes outside a section, such as the header placeholder, are not hashed.
    if (m_hashing)
        state::xxh64_update(m_digest, bytes);
    if (m_error)
        return;
    Result<void> wrote = platform::write_all_at(m_file, m_flushed, bytes);
    if (!wrote)
        m_error = wrote.error();
    m_flushed += bytes.size();
}

void SectionWriter::flush()
{
    if (!m_buffer.empty()) {
        emit(m_buffer);
        m_buffer.clear();
    }
}

void SectionWriter::write(std::string_view bytes)
{
    m_written += bytes.size();
    // Pending bytes must leave before a large block bypasses the buffer, or the file order would
    // break. With 60000 bytes waiting, a write of 6000 passes 65536, so the 60000 go out first and
    // the 6000 are buffered.
    if (!m_buffer.empty() && m_buffer.size() + bytes.size() > TABLES_BUFFER)
        flush();
    if (bytes.size() >= TABLES_BUFFER) {
        emit(bytes);
        return;
    }
    m_buffer.append(bytes);
}

void SectionWriter::begin_section()
{
    // Empties the buffer while hashing is still off, so earlier bytes stay out of this section's
    // digest.
    flush();
    m_hashing = true;
    m_digest = state::xxh64_start(0);
    m_section_start = m_written;
}

void SectionWriter::end_section(uint8_t section)
{
    // The tail still in the buffer has to pass through emit before the digest is taken.
    flush();
    m_digests[section] = m_hashing ? state::xxh64_digest(m_digest) : state::xxh64_digest(state::xxh64_start(0));
    m_hashing = false;
    m_sections[section] = {m_section_start, m_written - m_section_start};
}

Result<void> index_sections_write(const platform::Fd& file, IndexWriteInput input, std::vector<BuildShard>& shards)
{
    // The symbol sort and the plan of the terms run beside the writing of the file table and the
    // trigram sections; they read only the shards' symbols and terms, the writing only the rest.
    std::optional<SortedSymbols> sorted;
    std::optional<MergedTerms> terms;
    // The body works on locals of this function by reference, so they must outlive the thread:
    // nothing between its start and the join returns early.
    auto sort_body = [&sorted, &terms, &shards]() {
        platform::set_current_thread_name("quarnel-index-sort");
        sorted = tables_symbols_sorted(shards);
        terms = tables_terms_merged(shards);
    };
    Result<platform::JoinableThread> sort_thread = platform::thread_start_joinable(TABLES_SORT_STACK, std::move(sort_body));
    if (!sort_thread)
        return std::unexpected(sort_thread.error());

    SectionWriter writer(file);
    // Zeros hold the header's place, since its counts, spans and checksums are known only at the
    // end.
    writer.write(std::string(INDEX_HEADER_SIZE, '\0'));
    writer.begin_section();
    writer.write(input.file_table);
    writer.end_section(SECTION_FILES);
    writer.begin_section();
    writer.write(input.paths);
    writer.end_section(SECTION_PATHS);

    const ShardMergePlan grams = shard_grams_plan(shards);
    std::string gram_fence;
    std::string head;
    writer.begin_section();
    // Running start of each trigram's list within the postings section: lists of 10, 7 and 5 bytes
    // get offsets 0, 10 and 17. The dictionary comes first in the file, so this pass only
    // measures.
    uint64_t postings_offset = 0;
    std::string entry;
    for (size_t k = 0; k < grams.keys.size(); ++k) {
        entry.clear();
        put_le32(entry, grams.keys[k]);
        put_le64(entry, postings_offset);
        writer.write(entry);
        uint32_t before = 0;
        for (uint32_t p = grams.starts[k]; p < grams.starts[k + 1]; ++p) {
            const ShardGram& gram = shards[grams.parts[p].first].grams[grams.parts[p].second];
            const std::string_view bytes = std::string_view(shards[grams.parts[p].first].gram_bytes).substr(gram.offset, gram.length);
            const std::string_view rest = shard_postings_rebase(bytes, before, false, head);
            postings_offset += head.empty() ? rest.size() : head.size() + rest.size();
            before = gram.last;
        }
        // The fence takes the first key and then one in GRAM_FENCE_EVERY, so a lookup can narrow
        // its range before it reads the dictionary.
        if (k % GRAM_FENCE_EVERY == 0)
            put_le32(gram_fence, grams.keys[k]);
    }
    writer.end_section(SECTION_DICTIONARY);
    writer.begin_section();
    // Second pass over the same plan, now writing the bytes. Any change to the rebasing here has
    // to be made in the measuring pass too.
    for (size_t k = 0; k < grams.keys.size(); ++k) {
        uint32_t before = 0;
        for (uint32_t p = grams.starts[k]; p < grams.starts[k + 1]; ++p) {
            const BuildShard& shard = shards[grams.parts[p].first];
            const ShardGram& gram = shard.grams[grams.parts[p].second];
            const std::string_view rest =
                shard_postings_rebase(std::string_view(shard.gram_bytes).substr(gram.offset, gram.length), before, false, head);
            writer.write(head);
            writer.write(rest);
            before = gram.last;
        }
    }
    // Both passes read views into these strings, so they can go only now. The sort thread does not
    // touch them.
    for (BuildShard& shard : shards)
        std::string().swap(shard.gram_bytes);
    writer.end_section(SECTION_POSTINGS);

    // Until this join the sort thread owns sorted and terms and reads the shards' terms;
    // afterwards this thread may read the results and release term postings.
    sort_thread->join();
    // An empty optional means the thread's body did not get to its end.
    if (!sorted || !terms)
        return std::unexpected(Error(ErrorKind::Io, "the build fell over"));

    const std::string_view names = sorted->names;
    auto name_of = [&](const SymbolRecord& s) { return names.substr(s.name_offset, s.name_length); };
    std::string fence_names;
    writer.begin_section();
    uint64_t name_offset = 0;
    std::string_view previous;
    for (size_t i = 0; i < sorted->symbols.size(); ++i) {
        const SymbolRecord& symbol = sorted->symbols[i];
        const std::string_view name = name_of(symbol);
        // The offset moves on only when the name changes, matching the names section below: add,
        // add, run get offsets 0, 0 and 3 into the bytes addrun.
        if (i > 0 && name != previous)
            name_offset += previous.size();
        previous = name;
        entry.clear();
        put_le32(entry, uint32_t(name_offset));
        entry += char(symbol.name_length);
        entry += char(symbol.kind);
        put_le32(entry, symbol.file);
        put_le32(entry, symbol.line);
        writer.write(entry);
        if (i % SYMBOL_FENCE_EVERY == 0) {
            // Names vary in size, so each fence name carries its length in front.
            fence_names += char(name.size());
            fence_names += name;
        }
    }
    writer.end_section(SECTION_SYMBOLS);
    writer.begin_section();
    previous = {};
    for (size_t i = 0; i < sorted->symbols.size(); ++i) {
        const std::string_view name = name_of(sorted->symbols[i]);
        if (i == 0 || name != previous)
            writer.write(name);
        previous = name;
    }
    writer.end_section(SECTION_NAMES);

    // Terms whose postings start past 32-bit offsets are left out.
    size_t terms_kept = 0;
    for (uint64_t offset = 0; terms_kept < terms->keys.size(); ++terms_kept) {
        // The test is on where a term starts, not where it ends. With lengths of 4000000000 and
        // 500000000 both terms are kept, but a third would start at 4500000000 and ends the loop.
        // The entries and the postings both stop at this count, so they stay in step.
        if (offset > std::numeric_limits<uint32_t>::max())
            break;
        offset += terms->lengths[terms_kept];
    }
    std::string term_fence;
    writer.begin_section();
    uint64_t term_offset = 0;
    for (size_t k = 0; k < terms_kept; ++k) {
        entry.clear();
        put_le32(entry, terms->keys[k]);
        put_le32(entry, terms->written[k]);
        put_le32(entry, uint32_t(term_offset));
        writer.write(entry);
        term_offset += terms->lengths[k];
        if (k % TERM_FENCE_EVERY == 0)
            put_le32(term_fence, terms->keys[k]);
    }
    writer.end_section(SECTION_TERMS);
    writer.begin_section();
    for (size_t k = 0; k < terms_kept; ++k)
        tables_term_postings_write(writer, terms->plan, k, shards, head);
    writer.end_section(SECTION_TERM_POSTINGS);

    writer.begin_section();
    writer.write(gram_fence);
    writer.end_section(SECTION_GRAM_FENCE);
    writer.begin_section();
    writer.write(fence_names);
    writer.end_section(SECTION_FENCE_NAMES);
    writer.begin_section();
    writer.write(term_fence);
    writer.end_section(SECTION_TERM_FENCE);
    writer.flush();

    CodeIndexHeader header;
    header.file_count = input.file_count;
    header.gram_count = uint32_t(grams.keys.size());
    header.symbol_count = uint32_t(sorted->symbols.size());
    header.build_time_ms = input.build_time_ms;
    header.total_indexed_bytes = input.total_indexed_bytes;
    header.sections = writer.sections();
    std::array<char, INDEX_HEADER_SIZE> bytes = index_header_encode(header);
    // The header checksum is taken from the encoded bytes before the content checksum is stored
    // among them, so keep these two stores in this order.
    store_le64(bytes.data() + INDEX_HEADER_CHECKSUM_AT, code_index_header_checksum(bytes, writer.digests()));
    store_le64(bytes.data() + INDEX_CONTENT_CHECKSUM_AT, code_index_content_checksum(writer.digests()));
    // Checked before the header goes out, so a real header is never put over sections that failed
    // to write.
    if (writer.error())
        return std::unexpected(*writer.error());
    QUARNEL_TRY(platform::write_all_at(file, 0, std::string_view(bytes.data(), bytes.size())));
    return {};
}

} // namespace quarnel::tools
