// ai/balance/quota_json.h: the two small JSON walks that most balance decoders share, and the
// display of the money amounts they fill; pure functions, any thread. Texts answered are views
// into the given text.
#pragma once

#include "ai/balance/balance_report.h"
#include "json/reader.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::ai {

// "1.50 USD", "1.2345 USD", "-2.50 CNY", "0.000001 USD": the fraction without trailing zeros but
// with at least two digits. Empty for an absent amount.
std::string money_amount_display(const MoneyAmount& money);

// The text's first byte after the JSON blanks (space, tab, line feed, carriage return) is "{".
bool json_text_is_object(std::string_view text);

// The values of the object's top-level members named `keys`, one per key in their order: the raw
// value trimmed, one pair of surrounding quotes removed (escapes are not decoded; a number, `null`,
// an object or an array stays its raw text); a later member of the same key wins; invalid UTF-8
// gives none. A text that is no object gives none for every key; a JSON error ends the walk with
// what was read before it.
std::vector<std::optional<std::string_view>> json_pick_fields(std::string_view text,
                                                              std::span<const std::string_view> keys);

// The raw text of the object under the member `name` ("Data" or "data"; the last one wins), when
// every "success" / "Success" member holds `true`; none for a text that is no object, a success
// member of another value, a member that is no object, or a JSON error while a value is skipped.
std::optional<std::string_view> json_data_object(std::string_view text, std::string_view name);

// The string value at the reader with its escapes decoded, when that is valid UTF-8; none for
// escapes that do not decode, for invalid UTF-8, and for a value of another kind (skipped whole).
json::JsonResult<std::optional<std::string>> json_text_or_skip(json::JsonReader& reader);

// The members of the object value at the reader, each visited as `json_each_member` does; a value
// that is no object is skipped whole.
template <class Visit>
json::JsonResult<void> json_members_or_skip(json::JsonReader& reader, Visit&& visit)
{
    if (reader.peek() != '{')
        return json::json_skip_value(reader);
    return json::json_each_member(reader, visit);
}

// The elements of the array value at the reader, each visited as `json_each_element` does; a value
// that is no array is skipped whole.
template <class Visit>
json::JsonResult<void> json_elements_or_skip(json::JsonReader& reader, Visit&& visit)
{
    if (reader.peek() != '[')
        return json::json_skip_value(reader);
    return json::json_each_element(reader, visit);
}

} // namespace quarnel::ai
