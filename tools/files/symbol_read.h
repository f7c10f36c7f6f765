// tools/files/symbol_read.h: `read` with a `symbol`: the source of the named definitions under a
// file or directory, through the code index when it covers the directory, else a walk; any tool
// thread.
#pragma once

#include "json/tool_args.h"
#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::tools {

struct ToolContext;
struct ToolOutcome;
struct ReadRecord;

// One definition found.
struct SymbolDef {
    std::string path; // relative to the searched directory; empty when the search was of one file
    std::string name;
    uint64_t first_line = 0;
    uint64_t last_line = 0;
    uint32_t line = 0;
    std::string text; // the definition's line, for the renderer's one-line form
};

struct SymbolDefs {
    std::vector<SymbolDef> defs;
    bool near_names = false; // no definition of the name itself: the nearest names instead
    uint64_t more = 0;       // definitions found beyond those listed
};

// What the renderer showed: the text, each shown file with its raw hash, and whether it cut.
struct SymbolRender {
    std::string text;
    std::vector<std::pair<std::filesystem::path, uint64_t>> files;
    bool cut = false;
};

// The code index's finder and renderer of definitions, installed by the code index
// (`code_index_symbol_finder_install`); until then each answers "not available yet".
struct SymbolFinder {
    // Definitions of `symbol` under `path` (a file or directory) found by walking it.
    std::function<Result<SymbolDefs>(const std::filesystem::path& path, std::string_view symbol)> walk_find;
    // The definitions' source within the budget, `offset` and `limit` applied to each one's lines;
    // `shown` is the searched path as the call named it, which heads each definition's path.
    std::function<Result<SymbolRender>(const std::filesystem::path& base, std::string_view shown,
                                       const SymbolDefs& defs, uint64_t budget, uint64_t offset, uint64_t limit)>
        render;
    // The index's symbol lookup: definitions of `symbol` (paths relative to the index root), at
    // most `limit`, with the count beyond the limit in `more`. An index that cannot be read
    // answers an `Invalid` error.
    std::function<Result<SymbolDefs>(const ToolContext& context, std::string_view symbol, uint32_t limit)> index_lookup;
    // Drops an index that could not be read, so that the next call reads or rebuilds it.
    std::function<void(const ToolContext& context)> index_reset;
};
void symbol_finder_install(SymbolFinder finder);

ToolOutcome symbol_read_run(ToolContext& context, const json::ToolArgs& args);

inline constexpr uint32_t SYMBOL_INDEX_LIMIT = 256;
inline constexpr size_t SYMBOL_DEFS_SHOWN = 20;

// The definitions the index holds under `dir` (paths made relative to it), at most 20 with the
// rest counted; none when the directory lies outside the index root, there is no index, the
// lookup fails (an unreadable index is reset) or nothing lies under a directory below the root.
std::optional<SymbolDefs> symbol_defs_from_index(const ToolContext& context, const std::filesystem::path& dir,
                                                 std::string_view symbol);

// The path, the (first, last) line pairs in ascending order, and the raw hash.
ReadRecord read_record_of_defs(const std::filesystem::path& path, const std::vector<SymbolDef>& defs, uint64_t raw_hash);

} // namespace quarnel::tools
