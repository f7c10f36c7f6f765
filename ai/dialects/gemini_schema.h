// ai/dialects/gemini_schema.h: tool schemas cut down to what Gemini generateContent takes, in one streaming pass; pure, any thread.
#pragma once

#include "json/reader.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::ai {

// Schemas nested deeper than this are not cleaned (the cleaning fails and the schema is
// sent as it is), so an outside schema cannot drive the recursion without bound.
inline constexpr uint32_t GEMINI_SCHEMA_MAX_DEPTH = 64;

// Reads one value and appends its cleaned form to `out`. `properties` says the value is
// the object under a "properties" member (its member names are property names). On
// failure `out` is partly written and the caller throws it away.
bool json_schema_clean_gemini(json::JsonReader& reader, std::string& out, bool properties);

// Copies an array, leaving out string elements that repeat an earlier one as written.
bool json_required_dedupe(json::JsonReader& reader, std::string& out);

// Whether a schema text may use more than the subset Gemini takes (plain text searches).
bool gemini_schema_needs_cleaning(std::string_view schema);

// The schema text to send: cleaned when it needs it and the cleaning succeeds with only
// blanks after the value; else the text itself.
std::string gemini_schema_for_request(std::string_view schema);

} // namespace quarnel::ai
