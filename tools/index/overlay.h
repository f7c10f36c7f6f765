// tools/index/overlay.h: the records of the files changed or added since the index was built:
// each one's stamp, trigrams, terms with their weight buckets and symbol definitions, made from
// the file on disk by the index's own rules, so that the searches see those files as the index
// sees the others. Built once per set of changes and cached with them while no file's stamp
// moves; the records are immutable and shared by reference count. Any thread.
#pragma once

#include "tools/index/location.h"
#include "tools/index/lookup.h"
#include "tools/index/reader.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::tools {

// A file's size and last write (nanoseconds since 1970; 0 before it). A file whose metadata
// cannot be read has both fields all ones, which equals itself on the next look.
struct FileStamp {
    uint64_t size = 0;
    uint64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp file_stamp(const std::filesystem::path& path);

// One changed or added file.
struct OverlayFileRecord {
    bool is_new = false;
    uint32_t new_index = 0; // an added file's position among the added paths; 0 for a changed one
    std::string path;       // from the project root
    std::vector<uint32_t> trigrams;                   // sorted, distinct; empty when not read
    std::vector<std::pair<uint32_t, uint8_t>> terms;  // (term key, bucket 0-7), sorted by key
    uint64_t text_length = 0;
    uint32_t id_or_position = 0; // a changed file's number; the index position of an added path
    bool changed = false;
    bool read_as_text = false;
    bool operator==(const OverlayFileRecord&) const = default;
};

struct OverlaySymbol {
    std::string name;
    uint64_t record = 0; // into `OverlayRecords::records`
    uint32_t line = 0;   // 1-based
    uint8_t kind = 0;    // a SymbolKind, never 0
    bool operator==(const OverlaySymbol&) const = default;
};

// The changed files in ascending number, then the added ones in their order; the symbols sorted
// by (name bytes, record, line); one stamp per record.
struct OverlayRecords {
    std::vector<OverlayFileRecord> records;
    std::vector<OverlaySymbol> symbols;
    std::vector<FileStamp> stamps;
};

// The records of `changes` (none when nothing changed or was added): the cached ones while every
// file's stamp still equals its recorded one, else newly built and cached in their place.
std::shared_ptr<const OverlayRecords> overlay_records(const IndexOverlay& changes, const OpenedCodeIndex& index,
                                                      const std::filesystem::path& root);

// The trigram test on one record, as the index decides for its own files: a file not read as
// text never matches; a literal shorter than 3 bytes (or, ignoring case, with a byte of 128 or
// more) always may.
bool overlay_record_may_match(const OverlayFileRecord& record, const GramQuery& query, bool ignore_case);

// The (term key, summed weight) pairs of one text at `weight`, appended to `pairs`; by the
// index's word rule and term keys.
void overlay_file_terms(std::string_view text, uint32_t weight, std::string& scratch,
                        std::vector<std::pair<uint32_t, uint32_t>>& pairs);

} // namespace quarnel::tools
