// json/path.h: the raw text of a value found by a path of object keys; pure, any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace quarnel::json {

// Follows `keys` through nested objects and answers the raw text of the value at the end (from
// its first byte to its last, white space around it left out). None when the list is empty, a
// level is not an object, a key is missing (keys compared with their escapes decoded) or the text
// cannot be read up to the value. The first member of a name decides.
std::optional<std::string_view> json_raw_at_path(std::string_view text, const std::vector<std::string_view>& keys);

} // namespace quarnel::json
