// json/members.h: one member of a JSON object (its key, then its value) written in one call, for
// the writers that build records member by member; pure, any thread.
#pragma once

#include "json/writer.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::json {

inline void jsonw_member_string(JsonWriter& w, std::string_view key, std::string_view value)
{
    jsonw_key(w, key);
    jsonw_string_bytes(w, value);
}

// The same for text the writer takes as it stands (jsonw_string's rules).
inline void jsonw_member_text(JsonWriter& w, std::string_view key, std::string_view value)
{
    jsonw_key(w, key);
    jsonw_string(w, value);
}

inline void jsonw_member_u64(JsonWriter& w, std::string_view key, uint64_t value)
{
    jsonw_key(w, key);
    jsonw_u64(w, value);
}

inline void jsonw_member_f64(JsonWriter& w, std::string_view key, double value)
{
    jsonw_key(w, key);
    jsonw_f64(w, value);
}

inline void jsonw_member_bool(JsonWriter& w, std::string_view key, bool value)
{
    jsonw_key(w, key);
    jsonw_bool(w, value);
}

inline void jsonw_member_strings(JsonWriter& w, std::string_view key, const std::vector<std::string>& values)
{
    jsonw_key(w, key);
    jsonw_begin_array(w);
    for (const std::string& value : values)
        jsonw_string_bytes(w, value);
    jsonw_end_array(w);
}

} // namespace quarnel::json
