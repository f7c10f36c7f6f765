// tools/index/symbols.h: finds where things are defined (functions, types, modules, constants,
// headings) line by line, without parsing: a small state per file remembers block comments and
// multi-line strings, and per-language line shapes give at most one symbol a line. The code
// index's build, the symbol and outline tools and the query side run the same procedure, so they
// agree. Pure; any thread.
#pragma once

#include "text/code_language.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace quarnel::tools {

// One byte, stored in the code index; 0 is no symbol.
enum class SymbolKind : uint8_t {
    None = 0,
    Fn = 1,
    Method = 2,
    Struct = 3,
    Enum = 4,
    Trait = 5,
    Type = 6,
    Class = 7,
    Interface = 8,
    Mod = 9,
    Const = 10,
    Static = 11,
    Macro = 12,
    Var = 13,
    Impl = 14,
    Heading = 15,
};

struct FoundSymbol {
    SymbolKind kind = SymbolKind::None;
    std::string_view name; // a slice of the scanned line
};

// What a line starts inside of, carried from line to line.
enum class ScanMode : uint8_t { Code = 0, BlockComment = 1, RawString = 2, Backtick = 3, TripleQuote = 4, Fence = 5 };
struct ScanState {
    ScanMode mode = ScanMode::Code;
    char quote = 0;     // of a triple-quoted string
    uint32_t depth = 0; // of a block comment
    uint64_t hashes = 0; // that close a raw string
};

// Go's grouped declarations: 0 outside a group, 6 in a type group, 13 in a const or var group.
using GoGroupState = uint8_t;

// Lines longer than this give no symbol (their quotes and comments still count).
inline constexpr size_t SYMBOL_LINE_MAX = 400;

// Advances the state over one line.
void symbol_scan_line_state(ScanState& state, text::CodeLanguage language, std::string_view line);
// A Go line inside or opening a group, on the untrimmed line.
std::optional<FoundSymbol> go_group_line(std::string_view line, GoGroupState& group);
// The symbol a line defines, if any.
std::optional<FoundSymbol> symbol_of_line(text::CodeLanguage language, std::string_view line);

// One line that starts a definition: its 1-based number, the byte offset where it starts in the
// file's text and the line itself (without its line feed).
struct SymbolLine {
    uint32_t number = 0;
    size_t offset = 0;
    std::string_view text;
};
using SymbolLineFound = std::function<void(const FoundSymbol&, const SymbolLine&)>;
// The whole procedure over a file's text, giving each definition's line with it.
void symbol_lines_of_text(text::CodeLanguage language, std::string_view text, const SymbolLineFound& found);

// Runs the whole procedure over a file's text (lines split at line feeds, numbered from 1, a
// final line without one counted) and calls `found` for each symbol.
void symbols_of_text(text::CodeLanguage language, std::string_view text,
                     const std::function<void(const FoundSymbol&, uint32_t line)>& found);

} // namespace quarnel::tools
