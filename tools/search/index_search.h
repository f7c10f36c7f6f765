// tools/search/index_search.h: what grep and find ask of the code index: its grep over a
// snapshot, and the readers of definitions for grep's enclosing-definition line. The code index
// installs them; until it does, grep walks (and says why) and prints no definition line. Any
// thread.
#pragma once

#include "platform/error.h"
#include "tools/search/search_walk.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {

struct CodeIndexService;

// The index's answer to a grep.
struct IndexGrepAnswer {
    enum class Kind { Found, PatternError, CannotNarrow };
    Kind kind = Kind::CannotNarrow;
    GrepSearch search;      // Found
    std::string error_text; // PatternError: the engine's text
};

// The index's grep below the relative directory `relative_dir` ("" or ending in '/'). An error
// (no snapshot, no indexed file below the directory, the service not built) hands the search to
// the walk.
using IndexGrepFn = Result<IndexGrepAnswer> (*)(const std::shared_ptr<CodeIndexService>& index, std::string_view relative_dir,
                                                std::string_view pattern, const SearchOptions& options);
void index_grep_install(IndexGrepFn grep);
Result<IndexGrepAnswer> index_grep(const std::shared_ptr<CodeIndexService>& index, std::string_view relative_dir, std::string_view pattern,
                                   const SearchOptions& options);

// A definition found in a file's text: the line it starts on (1-based), the byte offset where
// that line starts, its kind (1 fn ... 15 Markdown heading) and its name.
struct TextDefinition {
    uint64_t line = 0;
    size_t offset = 0;
    uint8_t kind = 0;
    std::string name;
};

// The code index's readers of definitions.
struct DefinitionReader {
    // The language number of a file by its name; 0 when unknown.
    uint8_t (*language_from_path)(std::string_view path) = nullptr;
    // The definitions that start on or before `last_line`, in line order.
    std::vector<TextDefinition> (*definitions_until)(uint8_t language, std::string_view text, uint64_t last_line) = nullptr;
    // The 1-based line on which each of `definitions` (found in `text` by `definitions_until`)
    // ends, in their order; one call for all of a file's, as the scans share what they learn.
    std::vector<uint64_t> (*definition_end_lines)(uint8_t language, std::string_view text,
                                                  const std::vector<TextDefinition>& definitions) = nullptr;
};
// Installs the readers for the whole process (null uninstalls); they must outlive every call.
void definition_reader_install(const DefinitionReader* reader);
const DefinitionReader* definition_reader();

// The kind words of the enclosing-definition line, by kind number (1-15).
std::string_view definition_kind_word(uint8_t kind);

} // namespace quarnel::tools
