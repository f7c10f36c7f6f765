// text/string_hash.h: the hash of a text for hash maps keyed by std::string that are looked up by
// std::string_view, so a look-up builds no string; any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quarnel::text {

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// A map from texts that `find` and `contains` take by view.
template <class Value>
using StringMap = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;

} // namespace quarnel::text
