// tools/index/worker.h: words and symbols of a code index build: `index_words_of_file` is the
// per-file step the build's reading threads run on each shard (and the query side on changed
// files), with the records it fills. Any thread, each over tables of its own.
#pragma once

#include "tools/index/words.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {

// A file the build selected: its path from the project root and its metadata (0 when unread).
struct SelectedFile {
    std::string path;
    uint64_t size = 0;
    uint64_t modified_ns = 0;
};

struct SymbolRecord {
    uint32_t name_offset = 0;
    uint32_t file = 0;
    uint8_t name_length = 0;
    uint8_t kind = 0;
    uint32_t line = 0;
};

inline constexpr size_t SYMBOL_NAME_MAX = 255;
inline constexpr uint64_t INDEX_FILE_MAX = 8388608;

// Words and symbols of one file into the tables (a shard's per-file step, shared with the query
// side's scan of changed files); symbols with names over 255 bytes count only as words.
void index_words_of_file(WordTables& tables, std::vector<SymbolRecord>* symbols, std::string* names, uint32_t file,
                         std::string_view path, std::string_view content);

} // namespace quarnel::tools
