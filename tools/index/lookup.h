// tools/index/lookup.h: questions answered from an opened code index without loading its large
// sections: a path's file number, the files that may hold a text (trigram candidates), and the
// symbols of a name. Every piece read from disk is checked first. Any number of threads at once.
#pragma once

#include "tools/index/reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {

// The first file record whose path does not order before `path` (0..file count).
size_t code_index_find_path(const OpenedCodeIndex& index, std::string_view path);

// What a matching file must contain, built by the query side from a pattern.
struct GramQuery {
    enum class Kind : uint8_t { All = 0, Literal = 1, And = 2, Or = 3 };
    Kind kind = Kind::All;
    std::string literal;
    std::vector<GramQuery> children;
};

// Candidate files: none means unrestricted (every file may match); else an ascending list,
// possibly empty.
using GramCandidates = std::optional<std::vector<uint32_t>>;
// How far a literal's candidates are narrowed: by each of its trigrams (at most twelve posting
// lists, the shortest first), or, under a budget, by a further list only while its bytes are at
// most the budget for each candidate left. A caller that checks every file it opens spends less
// opening a few files than reading a list of every file of a large tree that might rule them
// out; its candidates may then hold files that lack some of the trigrams.
struct GramNarrowing {
    uint64_t list_bytes_per_candidate = UINT64_MAX; // UINT64_MAX: every list, the exact candidates
};
Result<GramCandidates> index_candidate_files(const OpenedCodeIndex& index, const GramQuery& query, bool ignore_case,
                                             GramNarrowing narrowing = {});

// The sorted distinct trigram keys of a text (none for fewer than 3 bytes).
std::vector<uint32_t> query_gram_keys(std::string_view bytes);
// Binary search of 12-byte entries led by an ascending little-endian u32.
std::optional<size_t> entry_search_u32(std::string_view entries, size_t count, uint32_t key);

enum class SymbolMatch : uint8_t { Exact = 0, Prefix = 1, Loose = 2, None = 3 };
bool symbol_name_matches(SymbolMatch mode, std::string_view name, std::string_view query);

struct SymbolHit {
    uint32_t file = 0;
    uint32_t line = 0;
    uint8_t kind = 0;
    bool operator==(const SymbolHit&) const = default;
};
inline constexpr size_t SYMBOL_HITS_MAX = 4096;
// The symbols whose names match, in symbol order, at most 4096.
Result<std::vector<SymbolHit>> symbol_lookup(const OpenedCodeIndex& index, std::string_view query, SymbolMatch mode);

} // namespace quarnel::tools
