// agent/memory/fact.h: one line of a memory file (`MemoryLine`) and the fact a store holds for it
// (`MemoryFact`, with the word sets recall matches against); plain values, any thread.
#pragma once

#include "agent/memory/words.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// Where a remembered fact lives, and the slot of its store: the current project's memory or
// every project's.
enum class MemoryScope : uint8_t { Project = 0, Global = 1 };

// "project" or "global".
const char* memory_scope_word(MemoryScope scope);

// Fact kinds: 0 rule, 1 pitfall, 2 snapshot; 3 none (never written).
inline constexpr uint8_t FACT_KIND_NONE = 3;
// The kind a word names ("rule", "pitfall", "snapshot", trimmed, any ASCII case); 3 otherwise.
uint8_t parse_fact_kind(std::optional<std::string_view> word);
// The word of kinds 0..2; empty for any other.
std::string_view fact_kind_name(uint8_t kind);

// The size and last-write time (milliseconds since 1970; 0 before it) of a regular file.
struct MemoryFileStamp {
    uint64_t size = 0;
    uint64_t modified_ms = 0;
    bool operator==(const MemoryFileStamp&) const = default;
};

// One existing source file of a fact: the reference as the source wrote it, and its stamp.
struct MemoryStampEntry {
    std::string path;
    uint64_t size = 0;
    uint64_t modified_ms = 0;
    bool operator==(const MemoryStampEntry&) const = default;
};

// Lines first..last (1-based, inclusive) of an anchored file and the 53-bit hash of their text.
struct MemoryAnchorRange {
    uint64_t first = 0;
    uint64_t last = 0;
    uint64_t hash = 0;
    bool operator==(const MemoryAnchorRange&) const = default;
};

// What a fact recorded of one source file: line ranges and the symbols found in it.
struct MemoryAnchor {
    std::string path; // `/` separators
    std::vector<MemoryAnchorRange> ranges;
    std::vector<std::string> symbols;
    bool operator==(const MemoryAnchor&) const = default;
};

// One parsed line of a memory file; the keys of each field are in comments.
struct MemoryLine {
    std::string key;    // k
    std::string text;   // t
    std::string source; // s
    uint32_t revision = 0;                       // r
    bool deleted = false;                        // x
    bool pinned = false;                         // p
    uint8_t kind = FACT_KIND_NONE;               // c
    uint64_t at = 0;                             // at: seconds since 1970
    std::optional<MemoryFileStamp> file_stamp;   // sz, mt
    std::optional<uint64_t> va;                  // va: seconds of the last verification
    std::vector<MemoryStampEntry> ms;            // ms
    std::vector<MemoryAnchor> an;                // an
    // Every member the reader did not know, `"key":value` comma-separated, exactly as read.
    std::string extra;
    bool operator==(const MemoryLine&) const = default;
};

// A line placed in a store of one scope; a deleted fact has empty word sets.
struct MemoryFact : MemoryLine {
    MemoryScope scope = MemoryScope::Project;
    WordSet key_words;
    WordSet source_words;
    WordSet text_words;
    bool operator==(const MemoryFact&) const = default;
};

// The line read, or none when it breaks a rule of the format (not an object, no key, a value of
// the wrong type, a negative count, text that is not UTF-8). Bytes after the object are ignored.
std::optional<MemoryLine> memory_line_parse(std::string_view line);

// The fact of a line in a scope, with its word sets.
MemoryFact memory_fact_from_line(MemoryLine line, MemoryScope scope);

} // namespace quarnel::agent
