// ai/dialects/gemini_stream.h: decodes the candidates, usage metadata and error details of a
// streamed Gemini generateContent answer into stream events; one state per answer, used on the
// thread that reads the stream.
#pragma once

#include "ai/stream_event.h"
#include "ai/usage.h"
#include "json/reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::ai {

inline constexpr uint8_t GEMINI_OPEN_NONE = 5;

// What carries over from chunk to chunk of one answer.
struct GeminiStreamState {
    // The last continuation token read, unescaped; a cut answer continues with it.
    std::string continuation_token;
    // The block that carries the answer's grounding metadata, once one was emitted.
    std::optional<uint32_t> grounding_block;
    // Query counts of server-side web searches, summed (saturating).
    uint64_t search_tool_queries = 0;
    // The most "webSearchQueries" of any grounding metadata.
    uint64_t grounding_queries_max = 0;
    // Kept for the chunk loop.
    uint64_t carried_output = 0;
    uint64_t carried_reasoning = 0;
    uint64_t max_output = 0;
    uint64_t max_reasoning = 0;
    uint64_t max_input = 0;
    uint64_t max_cache_read = 0;
    uint32_t open_block_index = 0;
    // Counted indexes start at 2, so they never meet the fixed thinking (0) and text (1) blocks.
    uint32_t counted_blocks = 0;
    // Once set, new text and thinking blocks take counted indexes too.
    bool counted_indices = false;
    bool started = false;
    // The last finish reason was "CONTINUATION".
    bool continuation = false;
    uint8_t open_block_kind = GEMINI_OPEN_NONE; // a StreamBlockKind (Text or Thinking) or none
};

// One element of "candidates": emits the events of its parts and grounding metadata and answers
// its stop reason (STOP_REASON_NONE when it gave none). Events emitted before an error stand.
json::JsonResult<uint8_t> gemini_candidates_decode(GeminiStreamState& state, json::JsonReader& reader,
                                                   StreamEventSink sink);

// The "usageMetadata" value.
json::JsonResult<Usage> gemini_usage_metadata_decode(std::string_view text);

// The first non-empty "reason" of the objects in an error's "details" array; none when there is
// none or the value is no array.
json::JsonResult<std::optional<json::JsonRawStr>> gemini_error_decode(json::JsonReader& reader);

// A provider finish word of this dialect.
StopReason gemini_finish_reason_map(std::string_view word);

// The number of elements of the array held by the member `name` of a JSON object: a null or
// missing member counts 0; any other value is an error.
json::JsonResult<uint64_t> json_array_member_count(std::string_view object, std::string_view name);

} // namespace quarnel::ai
