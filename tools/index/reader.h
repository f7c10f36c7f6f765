// tools/index/reader.h: opens `index.v4.bin` into an `OpenedCodeIndex`: the header and the five
// small sections (table of files, paths, fences) loaded and checked step by step, the six large
// ones left on disk for piecewise reads. Built by one thread, then shared read-only: positional
// reads need no lock, and the length norms are filled once under their own guard.
#pragma once

#include "tools/index/format.h"

#include "platform/error.h"
#include "platform/file.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {

struct IndexFileRecord {
    uint32_t path_offset = 0;
    uint16_t path_length = 0;
    uint8_t indexed = 0;  // bit 0: the file's text was indexed
    uint8_t language = 0; // text::CodeLanguage
    uint64_t size = 0;
    uint64_t modified_ns = 0;
};

struct FenceName {
    uint32_t start = 0;
    uint8_t length = 0;
};

class OpenedCodeIndex {
public:
    platform::Fd file;
    std::filesystem::path file_path;
    std::array<IndexSectionSpan, INDEX_SECTION_COUNT> sections{};
    uint64_t build_time_ms = 0;
    uint64_t total_indexed_bytes = 0;
    uint64_t file_length = 0;
    uint64_t header_checksum = 0;
    uint64_t content_checksum = 0;
    uint32_t gram_count = 0;
    uint32_t symbol_count = 0;
    std::vector<IndexFileRecord> files;
    std::string paths;
    std::vector<uint32_t> gram_fence;
    std::vector<FenceName> fence_names;
    std::string fence_name_bytes;
    std::vector<uint32_t> term_fence;
    uint32_t indexed_files = 0;
    float average_indexed_length = 1.0f;

    size_t file_count() const { return files.size(); }
    uint64_t term_count() const { return sections[SECTION_TERMS].length / TERM_ENTRY_SIZE; }
    std::string_view path_of(size_t file) const
    {
        const IndexFileRecord& r = files[file];
        return std::string_view(paths).substr(r.path_offset, r.path_length);
    }
    std::string_view fence_name(size_t i) const
    {
        return std::string_view(fence_name_bytes).substr(fence_names[i].start, fence_names[i].length);
    }
    // Reads exactly `into.size()` bytes at `offset` of the file; a file that ends first gives
    // the damaged-file error "unexpected end of file".
    Result<void> read_exact(uint64_t offset, std::span<char> into) const;
    // Reads `length` bytes at `offset` within a section into `out`.
    Result<void> read_section(uint8_t section, uint64_t offset, uint64_t length, std::string& out) const;

    // One value per file, 1.2 × (1 − 0.75 + 0.75 × size ÷ average indexed length), computed by
    // the first asker while others wait.
    const std::vector<float>& length_norms() const;

    // For each file number, how many files before it had their text indexed, and one entry more
    // (all of them), so that a range is counted in one step; computed by the first asker while
    // others wait.
    const std::vector<uint32_t>& indexed_before() const;

    // The file numbers, ascending, of the files listed but left unread for being larger than a
    // build reads; computed by the first asker while others wait.
    const std::vector<uint32_t>& too_large_files() const;

private:
    mutable std::once_flag m_norms_once;
    mutable std::vector<float> m_length_norms;
    mutable std::once_flag m_indexed_once;
    mutable std::vector<uint32_t> m_indexed_before;
    mutable std::once_flag m_too_large_once;
    mutable std::vector<uint32_t> m_too_large;
};

// Opens the index file of an index directory. A damaged file gives an invalid-data error
// "the code index: ..."; any other error (not found, access denied) passes unchanged.
Result<std::unique_ptr<OpenedCodeIndex>> code_index_open(const std::filesystem::path& index_dir);

} // namespace quarnel::tools
