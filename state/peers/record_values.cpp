// state/peers/record_values.cpp: reading one value of a peer record.
#include "state/peers/record_values.h"

#include "text/utf8.h"

namespace quarnel::state {

std::optional<RecordValue> record_value_read(json::JsonReader& reader)
{
    RecordValue value;
    if (reader.peek() == '"') {
        json::JsonResult<json::JsonRawStr> raw = json::json_read_string(reader);
        if (!raw)
            return std::nullopt;
        if (!json::json_unescape_into(raw->bytes, value.text) || !text::utf8_is_valid(value.text))
            return std::nullopt;
        value.kind = RecordValue::Kind::Text;
        return value;
    }
    json::JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
    if (!raw)
        return std::nullopt;
    if (raw->empty() || raw->size() > 20)
        return value;
    uint64_t number = 0;
    for (const char c : *raw) {
        if (c < '0' || c > '9')
            return value;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (number > (UINT64_MAX - digit) / 10)
            return value;
        number = number * 10 + digit;
    }
    value.kind = RecordValue::Kind::Number;
    value.number = number;
    return value;
}

} // namespace quarnel::state
