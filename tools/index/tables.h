// tools/index/tables.h: the writer that puts a build's tables on disk: the shards' trigrams and
// terms merged key by key, their symbols joined and sorted (on "quarnel-index-sort", beside the
// writing of the trigrams), the fences, and the hashing section writer that digests every
// section while it writes. Runs after every reading thread has finished its shards.
#pragma once

#include "tools/index/format.h"
#include "tools/index/shards.h"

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
    uint32_t file_count = 0;
    uint64_t total_indexed_bytes = 0;
    uint64_t build_time_ms = 0;
};

// Writes the placeholder, all eleven sections in file order (joining and sorting the shards'
// symbols and planning the merge of their terms on the sort thread meanwhile) and the header.
// The shards' postings are released as they are written. The first write error, when any,
// after all sections.
Result<void> index_sections_write(const platform::Fd& file, IndexWriteInput input, std::vector<BuildShard>& shards);


} // namespace quarnel::tools
