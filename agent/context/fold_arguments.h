// agent/context/fold_arguments.h: shrinking the arguments of old tool calls: every large string
// value becomes a placeholder that states its size, while keys and the small values that identify
// the call stay; pure, any thread.
#pragma once

#include "json/reader.h"
#include "json/writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

// Old calls, those whose results were cleared included.
inline constexpr uint64_t FOLD_LEVEL_OLD = 216;
// Recent calls whose results stay.
inline constexpr uint64_t FOLD_LEVEL_RECENT = 1536;

// What an old call's arguments become when they are not a JSON object (83 bytes).
inline constexpr std::string_view CLEARED_ARGUMENTS =
    R"({"cleared":"the arguments of an old call, cleared from the context to save tokens"})";

// "<omitted:4096B>": the text of the placeholder for a value of that many decoded bytes.
std::string fold_placeholder(uint64_t bytes);

// The new arguments text, or none when the arguments stay as they are. Below the level nothing
// changes; an object gets its large values replaced (none when nothing shrank); anything else is
// replaced whole by `CLEARED_ARGUMENTS` at `FOLD_LEVEL_OLD` and stays at any other level.
std::optional<std::string> fold_shrink_arguments(std::string_view arguments, uint64_t level);

// The rewrite's settings and count: strings of at least `level` decoded bytes are replaced.
struct FoldOmitCounters {
    uint64_t level = 0;
    uint64_t replaced = 0;
};

// Writes the value before the reader compactly into `writer`, large strings replaced, strings that
// belong directly to an exempt key (`path`, `host`, ...) kept; from depth 16 on values are copied raw.
json::JsonResult<void> fold_omit_large(json::JsonReader& reader, json::JsonWriter& writer, FoldOmitCounters& counters,
                                       uint32_t depth, bool exempt);

} // namespace quarnel::agent
