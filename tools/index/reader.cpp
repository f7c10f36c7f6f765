/*
 * Opens an index file and keeps its small sections in memory, so that later lookups read just the
 * pieces they need from disk. The open works outward from the fixed header: section spans are
 * checked against the file length, then the small sections are loaded and checksummed, and after
 * that their records are parsed and checked against each other. The tables derived from the file
 * records are computed on first use, each behind its own once flag, which is why const methods can
 * fill them while several threads share one index.
 */
#include "tools/index/reader.h"

#include "tools/index/location.h"
#include "tools/index/worker.h"

#include "platform/file_read.h"
#include "platform/file_stat.h"
#include "state/hash/xxh64.h"
#include "text/utf8.h"

#include <limits>

namespace quarnel::tools {

Result<void> OpenedCodeIndex::read_exact(uint64_t offset, std::span<char> into) const
{
    const size_t got = QUARNEL_TRY(platform::read_at(file, offset, into));
    // A positional read may stop early without an error of its own, so the count decides. Callers
    // can then parse the buffer without checking its length again.
    if (got != into.size())
        return std::unexpected(code_index_error("unexpected end of file"));
    return {};
}

// The offset counts from the section's start, and the caller keeps offset plus length inside the
// section. After an error `out` has its new size but not its full content.
Result<void> OpenedCodeIndex::read_section(uint8_t section, uint64_t offset, uint64_t length, std::string& out) const
{
    out.resize(size_t(length));
    return read_exact(sections[section].offset + offset, std::span<char>(out.data(), out.size()));
}

const std::vector<float>& OpenedCodeIndex::length_norms() const
{
    std::call_once(m_norms_once, [this] {
        m_length_norms.reserve(files.size());
        // A file of average size gets 1.2, an empty one 0.3 and one twice the average 2.1, so
        // longer files get a larger norm. The average is at least 1.0, which keeps the division
        // defined.
        for (const IndexFileRecord& r : files)
            m_length_norms.push_back(float(1.2 * (1.0 - 0.75 + 0.75 * double(r.size) / double(average_indexed_length))));
    });
    return m_length_norms;
}

const std::vector<uint32_t>& OpenedCodeIndex::indexed_before() const
{
    // Running count with a closing total: indexed flags 1, 0, 1 give 0, 1, 1, 2. The indexed files
    // in the range [1, 3) are then entry 3 minus entry 1, 2 - 1 = 1.
    std::call_once(m_indexed_once, [this] {
        m_indexed_before.reserve(files.size() + 1);
        uint32_t count = 0;
        for (const IndexFileRecord& r : files) {
            m_indexed_before.push_back(count);
            count += r.indexed & 1;
        }
        m_indexed_before.push_back(count);
    });
    return m_indexed_before;
}

const std::vector<uint32_t>& OpenedCodeIndex::too_large_files() const
{
    std::call_once(m_too_large_once, [this] {
        for (size_t i = 0; i < files.size(); ++i)
            if (!(files[i].indexed & 1) && files[i].size > INDEX_FILE_MAX)
                m_too_large.push_back(uint32_t(i));
    });
    return m_too_large;
}

namespace {

// Trailing bytes that do not make up a whole number are ignored: 10 bytes give two numbers.
std::vector<uint32_t> reader_u32_array(std::string_view bytes)
{
    std::vector<uint32_t> out;
    out.reserve(bytes.size() / 4);
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
        out.push_back(le32(bytes.data() + i));
    return out;
}

} // namespace

Result<std::unique_ptr<OpenedCodeIndex>> code_index_open(const std::filesystem::path& index_dir)
{
    auto index = std::make_unique<OpenedCodeIndex>();
    index->file_path = code_index_path(index_dir);
    index->file = QUARNEL_TRY(platform::open_read_only(index->file_path));
    index->file_length = QUARNEL_TRY(platform::open_file_size(index->file));
    std::array<char, INDEX_HEADER_SIZE> header{};
    QUARNEL_TRY(index->read_exact(0, header));
    // Magic and version come first, since the fixed positions of all the fields below hold for
    // this version alone.
    if (std::string_view(header.data(), 8) != INDEX_MAGIC || le32(header.data() + 8) != INDEX_VERSION)
        return std::unexpected(code_index_error("not an index of this version"));
    const uint32_t file_count = le32(header.data() + 12);
    index->gram_count = le32(header.data() + 16);
    index->symbol_count = le32(header.data() + 20);
    index->build_time_ms = le64(header.data() + 24);
    index->total_indexed_bytes = le64(header.data() + 32);
    for (size_t i = 0; i < INDEX_SECTION_COUNT; ++i) {
        IndexSectionSpan& span = index->sections[i];
        span.offset = le64(header.data() + INDEX_SECTION_TABLE_AT + 16 * i);
        span.length = le64(header.data() + INDEX_SECTION_TABLE_AT + 16 * i + 8);
        // The sum is held at the maximum instead of wrapping. An offset of 2^64 - 8 with length 16
        // would wrap to 8 and pass the length test below.
        const uint64_t end = span.offset > std::numeric_limits<uint64_t>::max() - span.length
                                 ? std::numeric_limits<uint64_t>::max()
                                 : span.offset + span.length;
        if (end > index->file_length)
            return std::unexpected(code_index_error("a section runs past the end"));
    }
    index->header_checksum = le64(header.data() + INDEX_HEADER_CHECKSUM_AT);
    index->content_checksum = le64(header.data() + INDEX_CONTENT_CHECKSUM_AT);
    // The count is widened before the multiplication, so a large 32-bit count cannot wrap to a
    // small product.
    if (uint64_t(index->gram_count) * GRAM_ENTRY_SIZE > index->sections[SECTION_DICTIONARY].length)
        return std::unexpected(code_index_error("the dictionary header runs past its section"));
    if (uint64_t(index->symbol_count) * SYMBOL_ENTRY_SIZE > index->sections[SECTION_SYMBOLS].length)
        return std::unexpected(code_index_error("the symbols header runs past its section"));
    if (index->sections[SECTION_TERMS].length % TERM_ENTRY_SIZE != 0)
        return std::unexpected(code_index_error("the terms section is cut"));

    // Both arrays are indexed by section number; sections that are not loaded here keep an empty
    // string and an initial digest.
    std::array<std::string, INDEX_SECTION_COUNT> loaded;
    IndexDigests digests{};
    for (uint8_t section : HEADER_CHECKED_SECTIONS) {
        QUARNEL_TRY(index->read_section(section, 0, index->sections[section].length, loaded[section]));
        digests[section] = state::xxh64_of(loaded[section]);
    }
    // Nothing from the loaded sections is parsed before this match. The content checksum is only
    // kept in the index, not compared here.
    if (code_index_header_checksum(header, digests) != index->header_checksum)
        return std::unexpected(code_index_error("the index header checksum does not match"));
    index->paths = std::move(loaded[SECTION_PATHS]);
    if (!text::utf8_is_valid(index->paths))
        return std::unexpected(code_index_error("a path is not UTF-8"));
    const std::string& table = loaded[SECTION_FILES];
    if (table.size() != uint64_t(file_count) * FILE_RECORD_SIZE)
        return std::unexpected(code_index_error("the table of files is cut"));
    index->files.reserve(file_count);
    for (size_t at = 0; at < table.size(); at += FILE_RECORD_SIZE) {
        const char* p = table.data() + at;
        // The initializers follow the field order of `IndexFileRecord`, at byte offsets 0, 4, 6,
        // 7, 8 and 16 of the record.
        index->files.push_back({le32(p), le16(p + 4), uint8_t(p[6]), uint8_t(p[7]), le64(p + 8), le64(p + 16)});
    }
    for (const IndexFileRecord& r : index->files) {
        const uint64_t end = uint64_t(r.path_offset) + r.path_length;
        // The end is tested first, so the boundary checks get positions within the text. `path_of`
        // relies on this when it cuts a path without checks.
        if (end > index->paths.size() || !text::utf8_is_char_boundary(index->paths, r.path_offset) ||
            !text::utf8_is_char_boundary(index->paths, size_t(end)))
            return std::unexpected(code_index_error("a path runs past the end"));
    }
    // The halving in `index_scope_for_path` needs this order; equal neighbours pass.
    for (size_t i = 1; i < index->files.size(); ++i)
        if (path_order_compare(index->path_of(i - 1), index->path_of(i)) > 0)
            return std::unexpected(code_index_error("the table of files is out of order"));
    index->gram_fence = reader_u32_array(loaded[SECTION_GRAM_FENCE]);
    index->fence_name_bytes = std::move(loaded[SECTION_FENCE_NAMES]);
    // Each name is a length byte followed by that many bytes. Lengths 3 and 2 in a row give the
    // entries {1, 3} and {5, 2}.
    for (size_t p = 0; p < index->fence_name_bytes.size();) {
        const uint8_t n = uint8_t(index->fence_name_bytes[p]);
        if (p + 1 + n > index->fence_name_bytes.size())
            return std::unexpected(code_index_error("a fence name runs past the end"));
        index->fence_names.push_back({uint32_t(p + 1), n});
        p += 1 + n;
    }
    index->term_fence = reader_u32_array(loaded[SECTION_TERM_FENCE]);
    for (const IndexFileRecord& r : index->files)
        index->indexed_files += r.indexed & 1;
    // With no indexed file the divisor is 1, and a smaller average is raised to 1.0.
    const double average = double(index->total_indexed_bytes) / double(index->indexed_files == 0 ? 1 : index->indexed_files);
    index->average_indexed_length = float(average < 1.0 ? 1.0 : average);
    return index;
}

} // namespace quarnel::tools
