// agent/ratchet/rsi_json.h: one member of the ratchet's JSON records (the ledger and the run's
// JSON view write members the same way); any thread.
#pragma once

#include "json/writer.h"

#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent::rsi_json {

inline void text(json::JsonWriter& w, std::string_view key, std::string_view value)
{
    json::jsonw_key(w, key);
    json::jsonw_string_bytes(w, value);
}

inline void u64(json::JsonWriter& w, std::string_view key, uint64_t value)
{
    json::jsonw_key(w, key);
    json::jsonw_u64(w, value);
}

inline void f64(json::JsonWriter& w, std::string_view key, double value)
{
    json::jsonw_key(w, key);
    json::jsonw_f64(w, value);
}

inline void flag(json::JsonWriter& w, std::string_view key, bool value)
{
    json::jsonw_key(w, key);
    json::jsonw_bool(w, value);
}

inline void texts(json::JsonWriter& w, std::string_view key, const std::vector<std::string>& values)
{
    json::jsonw_key(w, key);
    json::jsonw_begin_array(w);
    for (const std::string& value : values)
        json::jsonw_string_bytes(w, value);
    json::jsonw_end_array(w);
}

} // namespace quarnel::agent::rsi_json
