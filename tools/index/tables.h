// tools/index/tables.h: the in-memory tables a code index build writes from and the writer that
// puts them on disk: the trigram table the build thread fills file by file, the sort of the
// worker's symbols and terms (on "quarnel-index-sort"), the fences, and the hashing section
// writer that digests every section while it writes. One build thread; the sort thread works
// only on the worker's finished tables.
#pragma once

#include "tools/index/format.h"
#include "tools/index/worker.h"

#include "platform/error.h"
#include "platform/file.h"
#include "state/hash/xxh64.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::tools {

struct TrigramEntry {
    std::string postings;
    uint32_t key = 0;
    uint32_t last = 0; // coded number of the last file added
};

// 2^24 slots indexed by trigram key: 0 unseen, else the entry's number + 1; bit 31 marks a key
// already met in the current file.
class TrigramTable {
public:
    TrigramTable();
    // Adds the trigrams of a text of more than 2 bytes for file `file`.
    void add_text(uint32_t file, std::string_view text);
    std::vector<TrigramEntry>& entries() { return m_entries; }

private:
    std::unique_ptr<uint32_t[]> m_slots;
    std::vector<TrigramEntry> m_entries;
    std::vector<uint32_t> m_touched;
};

// The worker's tables made ready to write.
struct SortedIndexTables {
    std::vector<SymbolRecord> symbols; // by name, file, line
    std::string names;
    std::vector<uint32_t> terms;
    std::vector<TermPostings> postings;
    std::vector<uint32_t> term_order; // by term key
    size_t terms_kept = 0;             // the first terms of `term_order` whose offsets fit 32 bits
};
SortedIndexTables index_sort_tables(WordsWorkerResult tables);

// Writes sections through a 64 KiB buffer, digesting each; remembers the first write error and
// then only counts and hashes.
class SectionWriter {
public:
    explicit SectionWriter(const platform::Fd& file);
    void write(std::string_view bytes);
    void begin_section();
    void end_section(uint8_t section);
    // Flushes the buffer.
    void flush();
    uint64_t written() const { return m_written; }
    const std::optional<Error>& error() const { return m_error; }
    const IndexDigests& digests() const { return m_digests; }
    const std::array<IndexSectionSpan, INDEX_SECTION_COUNT>& sections() const { return m_sections; }

private:
    void emit(std::string_view bytes);
    const platform::Fd& m_file;
    bool m_hashing = false;
    state::Xxh64State m_digest;
    std::string m_buffer;
    uint64_t m_written = 0;
    uint64_t m_flushed = 0;
    uint64_t m_section_start = 0;
    IndexDigests m_digests{};
    std::array<IndexSectionSpan, INDEX_SECTION_COUNT> m_sections{};
    std::optional<Error> m_error;
};

// Everything the sections are written from.
struct IndexWriteInput {
    std::string file_table;
    std::string paths;
    std::vector<TrigramEntry>* grams = nullptr;
    uint32_t file_count = 0;
    uint64_t total_indexed_bytes = 0;
    uint64_t build_time_ms = 0;
};

// Writes the placeholder, all eleven sections in file order (sorting the worker's tables on the
// sort thread meanwhile) and the header. The first write error, when any, after all sections.
Result<void> index_sections_write(const platform::Fd& file, IndexWriteInput input, WordsWorkerResult worker_tables);


} // namespace quarnel::tools
