// tools/index/definitions.h: where a name is defined, found by reading the source files under a
// directory (or one file) with the outline's definition detector, without the index file; and
// the numbered bodies of exact hits under a byte budget, paged by offset and limit, for the
// `symbol` tool. Any thread.
#pragma once

#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {

struct DefinitionSite {
    std::filesystem::path path;  // full path, to read it
    std::string relative_path;   // from the searched directory; empty for one searched file
    std::string text;            // the line trimmed, repaired, cut at 200 bytes with "…"
    uint64_t line = 0;           // 1-based
};

struct DefinitionsFound {
    std::vector<DefinitionSite> hits; // at most 20, walk order then line order
    uint64_t more = 0;               // matches of the chosen mode not kept
    uint8_t mode = 0;                // 0 exact, 1 prefix, 2 fuzzy
};

inline constexpr size_t DEFINITION_HITS_MAX = 20;

// Finds `name` (its last part after `:` and `.`) under `location`, a directory or a file. The
// strictest mode that matched anything is kept. Fails with "the symbol has no name", "no
// definitions are known in this kind of file: read it" or "the file could not be read as text".
Result<DefinitionsFound> definitions_by_name(const std::filesystem::path& location, std::string_view name);

// The lines of a block shown to the model, so they count as read.
struct DefinitionReadRecord {
    uint64_t hit = 0; // position in the hits, from 0
    uint64_t first_line = 0;
    uint64_t last_line = 0;
    uint64_t digest = 0; // XXH64 (seed 0) of the whole file as read
};

struct DefinitionBodies {
    std::string text;
    std::vector<DefinitionReadRecord> read;
    uint64_t one_line = 0;     // hits given a one-line form instead of a body
    uint64_t not_shown = 0;    // one-line forms left out for the budget
};

// The bodies of `hits` (the definitions' first lines to their ends), headed by the shown path
// (`location` as given, then the relative path). `budget` 0 means none; `offset` and `limit`
// (0 when absent) page through a long definition.
DefinitionBodies definition_bodies(const std::vector<DefinitionSite>& hits, std::string_view location, uint64_t budget,
                                   uint64_t offset, uint64_t limit);

} // namespace quarnel::tools
