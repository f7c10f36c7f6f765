/*
 * Walks one forward-only reader down through the objects, one level per key, and cuts out the last
 * key's value undecoded.
 */
#include "json/path.h"

#include "json/reader.h"

namespace quarnel::json {

std::optional<std::string_view> json_raw_at_path(std::string_view text, const std::vector<std::string_view>& keys)
{
    // Without this check the loop would not run and the whole top-level value would be returned.
    if (keys.empty())
        return std::nullopt;
    JsonReader reader(text);
    for (size_t level = 0; level < keys.size(); ++level) {
        if (!json_begin_object(reader))
            return std::nullopt;
        for (;;) {
            JsonResult<std::optional<JsonRawStr>> key = json_next_key(reader);
            if (!key || !*key)
                return std::nullopt;
            // The cursor now stands just past the colon, so the next level opens this value: for
            // a, b in {"x":1,"a":{"b":2}}, 1 is skipped and 2 returned.
            if (json_key_equals(**key, keys[level]))
                break;
            if (!json_skip_value(reader))
                return std::nullopt;
        }
    }
    JsonResult<std::string_view> raw = json_read_raw_value(reader);
    if (!raw)
        return std::nullopt;
    return *raw;
}

} // namespace quarnel::json
