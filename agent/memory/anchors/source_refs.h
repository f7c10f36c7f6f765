// agent/memory/anchors/source_refs.h: the three readings of a fact's source text (references
// split at `;`): the project files it names, the line ranges it gives, and the symbols it or the
// fact's text names; and the scratch locations that never count. Pure, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::agent {

// tmp/..., var/folders/..., var/tmp/..., .../target/scratch/..., .../target/wt-*/... (any ASCII
// case): build and temporary places whose files say nothing lasting.
bool path_is_scratch(std::string_view path);

// The trimmed piece when it is a usable relative path (normal components and `.` only, no
// `~`, no web address, not scratch); else none.
std::optional<std::string_view> memory_source_relative_path(std::string_view piece);

// The file paths the source names, in order, without duplicates.
std::vector<std::string_view> memory_source_paths(std::string_view source);

// A path with the line ranges (first, last) the source gives for it.
struct SourceRangeRef {
    std::string_view path;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    bool operator==(const SourceRangeRef&) const = default;
};
std::vector<SourceRangeRef> memory_source_ranges(std::string_view source);

// Identifier-like: 4..64 bytes of ASCII letters, digits and `_`, not starting with a digit, with
// a `_`, a camelCase hump, or more than 4 capitals; with `pascal`, also a PascalCase name.
bool memory_identifier_like(std::string_view text, bool pascal);

// Symbol candidates: names between backticks in the fact's text, then names in the source.
std::vector<std::string> memory_source_symbols(std::string_view source, std::string_view text);

// Whether two relative path texts name the same path, compared component by component.
bool memory_paths_equal(std::string_view a, std::string_view b);

} // namespace quarnel::agent
