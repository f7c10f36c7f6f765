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

constexpr size_t TABLES_SLOTS = size_t(1) << 24;
constexpr uint32_t TABLES_SEEN = 0x80000000u;
constexpr size_t TABLES_BUFFER = 65536;
constexpr size_t TABLES_SORT_STACK = 2u << 20;

bool tables_name_less(std::string_view a, std::string_view b) { return a < b; }

} // namespace

TrigramTable::TrigramTable() : m_slots(new uint32_t[TABLES_SLOTS]())
{
}

void TrigramTable::add_text(uint32_t file, std::string_view text)
{
    if (text.size() < 3)
        return;
    const uint32_t coded = file + 1;
    uint32_t window = uint32_t(gram_fold(uint8_t(text[0]))) << 8 | gram_fold(uint8_t(text[1]));
    for (size_t i = 2; i < text.size(); ++i) {
        window = ((window << 8) | gram_fold(uint8_t(text[i]))) & 0xffffff;
        uint32_t& slot = m_slots[window];
        if (slot & TABLES_SEEN)
            continue;
        if (slot == 0) {
            m_entries.push_back({std::string(), window, 0});
            slot = uint32_t(m_entries.size());
        }
        TrigramEntry& entry = m_entries[slot - 1];
        if (entry.last != coded) {
            leb128_append(entry.postings, coded - entry.last);
            entry.last = coded;
        }
        slot |= TABLES_SEEN;
        m_touched.push_back(window);
    }
    for (uint32_t key : m_touched)
        m_slots[key] &= ~TABLES_SEEN;
    m_touched.clear();
}

SortedIndexTables index_sort_tables(WordsWorkerResult tables)
{
    SortedIndexTables out;
    out.names = std::move(tables.names);
    out.symbols = std::move(tables.symbols);
    const std::string_view names = out.names;
    auto name_of = [&](const SymbolRecord& s) { return names.substr(s.name_offset, s.name_length); };
    std::sort(out.symbols.begin(), out.symbols.end(), [&](const SymbolRecord& a, const SymbolRecord& b) {
        const std::string_view na = name_of(a);
        const std::string_view nb = name_of(b);
        if (na != nb)
            return tables_name_less(na, nb);
        if (a.file != b.file)
            return a.file < b.file;
        return a.line < b.line;
    });
    out.terms = std::move(tables.terms);
    out.postings = std::move(tables.postings);
    for (TermPostings& postings : out.postings)
        term_postings_flush(postings);
    out.term_order.resize(out.terms.size());
    std::iota(out.term_order.begin(), out.term_order.end(), 0u);
    std::sort(out.term_order.begin(), out.term_order.end(),
              [&](uint32_t a, uint32_t b) { return out.terms[a] < out.terms[b]; });
    uint64_t offset = 0;
    out.terms_kept = 0;
    for (uint32_t term : out.term_order) {
        if (offset > std::numeric_limits<uint32_t>::max())
            break;
        offset += out.postings[term].bytes.size();
        ++out.terms_kept;
    }
    return out;
}

SectionWriter::SectionWriter(const platform::Fd& file) : m_file(file), m_digest(state::xxh64_start(0))
{
    m_buffer.reserve(TABLES_BUFFER);
    const uint64_t empty = state::xxh64_digest(state::xxh64_start(0));
    m_digests.fill(empty);
}

void SectionWriter::emit(std::string_view bytes)
{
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
    flush();
    m_hashing = true;
    m_digest = state::xxh64_start(0);
    m_section_start = m_written;
}

void SectionWriter::end_section(uint8_t section)
{
    flush();
    m_digests[section] = m_hashing ? state::xxh64_digest(m_digest) : state::xxh64_digest(state::xxh64_start(0));
    m_hashing = false;
    m_sections[section] = {m_section_start, m_written - m_section_start};
}

Result<void> index_sections_write(const platform::Fd& file, IndexWriteInput input, WordsWorkerResult worker_tables)
{
    // The sort runs beside the writing of the file table and the trigram sections.
    std::optional<SortedIndexTables> sorted;
    auto sort_body = [&sorted, tables = std::move(worker_tables)]() mutable {
        platform::set_current_thread_name("quarnel-index-sort");
        sorted = index_sort_tables(std::move(tables));
    };
    Result<platform::JoinableThread> sort_thread = platform::thread_start_joinable(TABLES_SORT_STACK, std::move(sort_body));
    if (!sort_thread)
        return std::unexpected(sort_thread.error());

    SectionWriter writer(file);
    writer.write(std::string(INDEX_HEADER_SIZE, '\0'));
    writer.begin_section();
    writer.write(input.file_table);
    writer.end_section(SECTION_FILES);
    writer.begin_section();
    writer.write(input.paths);
    writer.end_section(SECTION_PATHS);

    std::vector<TrigramEntry>& grams = *input.grams;
    std::vector<uint32_t> gram_order(grams.size());
    std::iota(gram_order.begin(), gram_order.end(), 0u);
    std::sort(gram_order.begin(), gram_order.end(), [&](uint32_t a, uint32_t b) { return grams[a].key < grams[b].key; });
    std::string gram_fence;
    writer.begin_section();
    uint64_t postings_offset = 0;
    std::string entry;
    for (size_t i = 0; i < gram_order.size(); ++i) {
        const TrigramEntry& gram = grams[gram_order[i]];
        entry.clear();
        put_le32(entry, gram.key);
        put_le64(entry, postings_offset);
        writer.write(entry);
        postings_offset += gram.postings.size();
        if (i % GRAM_FENCE_EVERY == 0)
            put_le32(gram_fence, gram.key);
    }
    writer.end_section(SECTION_DICTIONARY);
    writer.begin_section();
    for (uint32_t n : gram_order) {
        writer.write(grams[n].postings);
        std::string().swap(grams[n].postings);
    }
    writer.end_section(SECTION_POSTINGS);

    sort_thread->join();
    if (!sorted)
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

    std::string term_fence;
    writer.begin_section();
    uint64_t term_offset = 0;
    for (size_t i = 0; i < sorted->terms_kept; ++i) {
        const uint32_t term = sorted->term_order[i];
        entry.clear();
        put_le32(entry, sorted->terms[term]);
        put_le32(entry, sorted->postings[term].written);
        put_le32(entry, uint32_t(term_offset));
        writer.write(entry);
        term_offset += sorted->postings[term].bytes.size();
        if (i % TERM_FENCE_EVERY == 0)
            put_le32(term_fence, sorted->terms[term]);
    }
    writer.end_section(SECTION_TERMS);
    writer.begin_section();
    for (size_t i = 0; i < sorted->terms_kept; ++i) {
        std::string& bytes = sorted->postings[sorted->term_order[i]].bytes;
        writer.write(bytes);
        std::string().swap(bytes);
    }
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
    header.gram_count = uint32_t(grams.size());
    header.symbol_count = uint32_t(sorted->symbols.size());
    header.build_time_ms = input.build_time_ms;
    header.total_indexed_bytes = input.total_indexed_bytes;
    header.sections = writer.sections();
    std::array<char, INDEX_HEADER_SIZE> bytes = index_header_encode(header);
    store_le64(bytes.data() + INDEX_HEADER_CHECKSUM_AT, code_index_header_checksum(bytes, writer.digests()));
    store_le64(bytes.data() + INDEX_CONTENT_CHECKSUM_AT, code_index_content_checksum(writer.digests()));
    if (writer.error())
        return std::unexpected(*writer.error());
    QUARNEL_TRY(platform::write_all_at(file, 0, std::string_view(bytes.data(), bytes.size())));
    return {};
}

} // namespace quarnel::tools
