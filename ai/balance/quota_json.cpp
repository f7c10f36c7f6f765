// ai/balance/quota_json.cpp: the shared member walks of balance answers and the money display.
#include "ai/balance/quota_json.h"

#include "ai/balance/balance_report.h"
#include "ai/http/provider_error.h"
#include "json/reader.h"
#include "text/utf8.h"

#include <cstdlib>

namespace quarnel::ai {

bool json_text_is_object(std::string_view text)
{
    // Only the four JSON blanks lead; anything else decides at once.
    const size_t first = text.find_first_not_of(" \t\n\r");
    // The npos test must come first: an empty or all-blank text has no byte to index. Only the
    // opening brace is checked, so "{oops" passes here and fails later in the walk.
    return first != std::string_view::npos && text[first] == '{';
}

std::string money_amount_display(const MoneyAmount& money)
{
    if (!money.present())
        return {};
    std::string text;
    // The HTTP layer has its own Currency enum, hence the mapping; any value other than Cny is
    // passed on as Usd.
    http::money_amount_text(money.amount, money.currency == Currency::Cny ? http::Currency::Cny : http::Currency::Usd,
                            text);
    return text;
}

std::vector<std::optional<std::string_view>> json_pick_fields(std::string_view text,
                                                              std::span<const std::string_view> keys)
{
    // Sized before the object check, so callers may index one slot per key even when the text is
    // no object.
    std::vector<std::optional<std::string_view>> values(keys.size());
    if (!json_text_is_object(text))
        return values;
    json::JsonReader reader(text);
    (void)json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        // Read for unwanted keys too, because this is what moves the reader on to the next member.
        const json::JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
        if (!raw)
            return std::unexpected(raw.error());
        // There is no break, so a name listed twice in `keys` fills both slots. Keys are compared
        // as raw bytes, without decoding escapes.
        for (size_t i = 0; i < keys.size(); ++i)
            if (key.bytes == keys[i])
                values[i] = utf8_text_trimmed(*raw);
        return {};
    });
    return values;
}

std::optional<std::string_view> json_data_object(std::string_view text, std::string_view name)
{
    if (!json_text_is_object(text))
        return std::nullopt;
    std::optional<std::string_view> data;
    bool refused = false; // a success member that is not true, or a value that could not be skipped
    json::JsonReader reader(text);
    // A key that cannot be read ends the walk with what was found so far.
    (void)json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        const json::JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
        if (!raw) {
            // The walk's own result is discarded, so this flag is what tells a broken value from
            // an unreadable key.
            refused = true;
            return std::unexpected(raw.error());
        }
        if (key.bytes == "success" || key.bytes == "Success") {
            // Compares raw text, so the quoted string "true" and the number 1 both refuse the
            // answer. The error returned below serves only to stop the walk.
            if (*raw != "true") {
                refused = true;
                return std::unexpected(json::JsonError{});
            }
        } else if (key.bytes == name) {
            // Stored without looking at its kind: a later member that is no object replaces an
            // earlier object, and the answer becomes none.
            data = *raw;
        }
        return {};
    });
    if (refused || !data || data->empty() || data->front() != '{')
        return std::nullopt;
    return data;
}

// The outer error means the reader failed and the caller's walk must stop; an inner none means the
// value was consumed but is unusable, so the walk can go on.
json::JsonResult<std::optional<std::string>> json_text_or_skip(json::JsonReader& reader)
{
    if (reader.peek() != '"') {
        if (json::JsonResult<void> skipped = json::json_skip_value(reader); !skipped)
            return std::unexpected(skipped.error());
        return std::optional<std::string>{};
    }
    const json::JsonResult<json::JsonRawStr> raw = json::json_read_string(reader);
    if (!raw)
        return std::unexpected(raw.error());
    std::string text;
    if (!json::json_unescape_into(raw->bytes, text) || !text::utf8_is_valid(text))
        return std::optional<std::string>{};
    return std::optional<std::string>(std::move(text));
}

} // namespace quarnel::ai
