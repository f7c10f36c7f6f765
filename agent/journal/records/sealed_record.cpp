/*
 * Turns a list of edge numbers into a JSON array and back, and wraps that array as the value of a
 * Sealed state record. Writing goes from the vector through a JsonWriter into the record body;
 * reading checks the record's kind and body first, then walks the array and gives up at the first
 * element it cannot take.
 */
#include "agent/journal/records/sealed_record.h"

#include "agent/journal/records/record_json.h"

namespace quarnel::agent {

void sealed_edges_write_json(const std::vector<uint64_t>& edges, json::JsonWriter& w)
{
    json::jsonw_begin_array(w);
    for (const uint64_t edge : edges)
        json::jsonw_u64(w, edge);
    json::jsonw_end_array(w);
}

JournalLineResult<std::vector<uint64_t>> sealed_edges_read_json(json::JsonReader& reader)
{
    std::vector<uint64_t> edges;
    if (auto begun = json::json_begin_array(reader); !begun)
        return std::unexpected(journal_parse_error_text(begun.error()));
    for (;;) {
        auto more = json::json_array_has_next(reader);
        if (!more)
            return std::unexpected(journal_parse_error_text(more.error()));
        if (!*more)
            return edges;
        // Elements are read as signed 64-bit numbers, so an edge has to stay at or below
        // SEALED_EDGE_MAX to survive the round trip.
        auto edge = json::json_read_i64(reader);
        if (!edge)
            return std::unexpected(journal_parse_error_text(edge.error()));
        if (*edge < 0)
            return std::unexpected(std::string("negative sealed edge"));
        edges.push_back(static_cast<uint64_t>(*edge));
    }
}

std::vector<uint64_t> sealed_edges_of(std::string_view value)
{
    json::JsonReader reader(value);
    // The error text is dropped here: [3,-1] gives an empty list, not the 3 read before the
    // failure.
    return sealed_edges_read_json(reader).value_or(std::vector<uint64_t>{});
}

SessionRecord sealed_record_make(const std::vector<uint64_t>& edges)
{
    json::JsonWriter w;
    sealed_edges_write_json(edges, w);
    return session_record_make(SessionRecordKind::Sealed, StateRecord{std::move(w.buffer)});
}

std::optional<JournalLineResult<std::vector<uint64_t>>> sealed_record_read(const SessionRecord& record)
{
    const auto* state = std::get_if<StateRecord>(&record.body);
    if (record.kind != SessionRecordKind::Sealed || !state)
        return std::nullopt;
    if (state->value.empty())
        return JournalLineResult<std::vector<uint64_t>>(std::vector<uint64_t>());
    json::JsonReader reader(state->value);
    return sealed_edges_read_json(reader);
}

} // namespace quarnel::agent
