// agent/journal/records/sealed_record.h: the sealed edges the agent loop reports, as `sealed`
// records carry them; pure functions, any thread.
#pragma once

#include "agent/journal/journal_result.h"
#include "json/reader.h"
#include "json/writer.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct SessionRecord; // agent/journal/session_record.h

// The largest edge the record holds (a signed 64-bit integer's range).
inline constexpr uint64_t SEALED_EDGE_MAX = 9223372036854775807ULL;

// The array of edges, in order.
void sealed_edges_write_json(const std::vector<uint64_t>& edges, json::JsonWriter& writer);
// With the reader on the value of `edges`: the edges, or "negative sealed edge", or the line's
// error for any other element.
JournalLineResult<std::vector<uint64_t>> sealed_edges_read_json(json::JsonReader& reader);

// The edges a sealed state value holds; none when it holds none or does not read.
std::vector<uint64_t> sealed_edges_of(std::string_view value);

SessionRecord sealed_record_make(const std::vector<uint64_t>& edges);
std::optional<JournalLineResult<std::vector<uint64_t>>> sealed_record_read(const SessionRecord& record);

} // namespace quarnel::agent
