// rpc/serve/members.h: one member of a JSON object written in one call, as the server's lines are
// built; pure, any thread.
#pragma once

#include "json/writer.h"

#include <cstdint>
#include <string_view>

namespace quarnel::rpc {

inline void member_string(json::JsonWriter& w, std::string_view key, std::string_view value)
{
    json::jsonw_key(w, key);
    json::jsonw_string_bytes(w, value);
}

inline void member_u64(json::JsonWriter& w, std::string_view key, uint64_t value)
{
    json::jsonw_key(w, key);
    json::jsonw_u64(w, value);
}

inline void member_bool(json::JsonWriter& w, std::string_view key, bool value)
{
    json::jsonw_key(w, key);
    json::jsonw_bool(w, value);
}

} // namespace quarnel::rpc
