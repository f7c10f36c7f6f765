/*
 * Turns Cloudflare's model objects into catalog rows, reading straight from a JSON reader.
 * cloudflare_model_read walks one model and hands each element of its property list to
 * cloudflare_property_read, which fills the row and reports function calling; prices go on to
 * cloudflare_price_read. Whether the model is listed is decided only after its whole object is
 * read, through cloudflare_row_name. Broken structure is an error for the element, while a
 * property value that makes no sense mostly becomes 0 or false. The field readers at the end serve
 * callers that need a single member of an object.
 */
#include "accounts/catalog/fetch/cloudflare_models.h"

#include "ai/http/message.h"
#include "accounts/catalog/fetch/model_list.h"
#include "json/text.h"
#include "text/dates.h"
#include "text/number.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::accounts {

namespace {

using json::JsonRawStr;
using json::JsonReader;
using json::JsonResult;

// Used where a member is present but gives no text: the element then fails instead of being read
// as if the member were absent.
json::JsonError unreadable_at(const JsonReader& reader)
{
    return json::JsonError{json::JsonErrorKind::UnexpectedByte, reader.position()};
}

// A property value given as a JSON string counts like the bare literal: its two quotes go
// (escapes inside stay as written).
std::string_view unquoted(std::string_view value)
{
    // The size test keeps a lone quote from counting as both the opening and the closing one. With
    // this, "true" in quotes and the bare literal true compare alike.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

std::optional<std::string> cloudflare_row_name(std::string_view name, bool tools)
{
    // Cloudflare's own two models are listed under their short names, tools or not.
    if (name == "@cf/cloudflare/clef-flash")
        return std::string("clef-flash");
    if (name == "@cf/cloudflare/clef")
        return std::string("clef");
    // Comes after the two fixed names, which are listed even when tools is false.
    if (!tools)
        return std::nullopt;
    // Removes every leading "@": "@cf/meta/m" becomes "cf/meta/m". A name made of "@" alone ends
    // up empty, and cloudflare_model_read drops it.
    while (name.starts_with('@'))
        name.remove_prefix(1);
    return std::string(name);
}

JsonResult<std::optional<CatalogModelRow>> cloudflare_model_read(JsonReader& reader)
{
    const int next = reader.peek();
    // The end of the input is an error, whereas a value of another type is skipped and gives no
    // row, so the caller can go on with the next element.
    if (next < 0)
        return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedEnd, reader.position()});
    if (next != '{') {
        QUARNEL_TRY(json::json_skip_value(reader));
        return std::optional<CatalogModelRow>();
    }
    CatalogModelRow row = catalog_row_fresh();
    std::optional<std::string> name;
    // Starts true so that a model without a task, or with a task that has no name, is not
    // excluded; only a different task name does that.
    bool task_ok = true;
    bool tools = false;
    QUARNEL_TRY(json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        if (json::json_key_equals(key, "name")) {
            name = QUARNEL_TRY(json_text_value(reader));
            if (!name)
                return std::unexpected(unreadable_at(reader));
        } else if (json::json_key_equals(key, "task")) {
            const auto task = QUARNEL_TRY(json_field_text(reader, "name"));
            task_ok = !task || *task == "Text Generation";
        } else if (json::json_key_equals(key, "created_at")) {
            const auto text = QUARNEL_TRY(json_text_value(reader));
            if (!text) {
                row.added = 0;
                return std::unexpected(unreadable_at(reader));
            }
            // A date that cannot be parsed gives 0 and keeps the model, unlike a value that is no
            // text.
            row.added = text::date_parse_ymd(*text).value_or(0);
        } else if (json::json_key_equals(key, "properties") && reader.peek() == '[') {
            // Reached only for an array; "properties" of another type falls to the last branch and
            // is skipped. One announcing property is enough for tools, and later ones do not clear
            // it.
            QUARNEL_TRY(json::json_begin_array(reader));
            while (QUARNEL_TRY(json::json_array_has_next(reader)))
                if (QUARNEL_TRY(cloudflare_property_read(reader, row)))
                    tools = true;
        } else {
            QUARNEL_TRY(json::json_skip_value(reader));
        }
        return {};
    }));
    // Members can come in any order, so the name cannot be judged before the properties are
    // through. A missing name is treated as empty: it gives no row, with tools or without.
    std::optional<std::string> row_name = cloudflare_row_name(name.value_or(""), tools);
    if (!row_name || !task_ok || row_name->empty())
        return std::optional<CatalogModelRow>();
    row.name = std::move(*row_name);
    return std::optional<CatalogModelRow>(std::move(row));
}

JsonResult<bool> cloudflare_property_read(JsonReader& reader, CatalogModelRow& row)
{
    if (reader.peek() != '{') {
        QUARNEL_TRY(json::json_skip_value(reader));
        return false;
    }
    std::optional<std::string> property;
    // Kept as raw text until the object ends, because "value" may come before the "property_id"
    // that says how to read it.
    std::string_view value;
    QUARNEL_TRY(json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        if (json::json_key_equals(key, "property_id")) {
            property = QUARNEL_TRY(json_text_value(reader));
            if (!property)
                return std::unexpected(unreadable_at(reader));
        } else if (json::json_key_equals(key, "value")) {
            value = QUARNEL_TRY(json::json_read_raw_value(reader));
        } else {
            QUARNEL_TRY(json::json_skip_value(reader));
        }
        return {};
    }));
    if (!property)
        return false;
    // Without a "value" this is empty, which reads as false for the flags and as 0 for the context
    // window and the prices.
    const std::string_view text = unquoted(value);
    if (*property == "price") {
        // An unreadable price sets both amounts to 0 instead of failing the model.
        const CloudflarePrices prices = cloudflare_price_read(text).value_or(CloudflarePrices{});
        row.input = prices.input;
        row.output = prices.output;
    } else if (*property == "vision") {
        row.images = text == "true";
    } else if (*property == "context_window") {
        // Reset first, so invalid UTF-8 leaves 0 and not an earlier value. The check stands before
        // the trimming; " 131072 " gives 131072.
        row.windows = 0;
        if (text::utf8_is_valid(text))
            row.windows = text::parse_u64(text::trim_unicode_white_space(text), text::LeadingPlus::allowed).value_or(0);
    } else if (*property == "function_calling") {
        return text == "true";
    } else if (*property == "reasoning_effort") {
        // The value gets a reader of its own, so a failure inside costs only the efforts, which
        // become 0, and the outer reader keeps its place.
        JsonReader inner(text);
        auto block = reasoning_block_read(inner);
        row.efforts = block ? reasoning_effort_set(*block) : 0;
    }
    return false;
}

std::optional<CloudflarePrices> cloudflare_price_read(std::string_view value)
{
    JsonReader reader(value);
    CloudflarePrices prices;
    // A value that is no array counts as read, with both prices 0; none is returned only when
    // reading the array itself fails.
    if (reader.peek() != '[')
        return prices;
    // The lambda gives QUARNEL_TRY a function that returns a JsonResult, which the enclosing
    // function does not.
    auto read = [&]() -> JsonResult<void> {
        QUARNEL_TRY(json::json_begin_array(reader));
        while (QUARNEL_TRY(json::json_array_has_next(reader))) {
            if (reader.peek() != '{') {
                QUARNEL_TRY(json::json_skip_value(reader));
                continue;
            }
            std::optional<std::string> unit;
            uint64_t price = 0;
            QUARNEL_TRY(json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
                if (json::json_key_equals(key, "unit")) {
                    unit = QUARNEL_TRY(json_text_value(reader));
                    if (!unit)
                        return std::unexpected(unreadable_at(reader));
                } else if (json::json_key_equals(key, "price")) {
                    // The parsed number carries twelve decimal places, and the division leaves
                    // six: 0.35 becomes 350000000000 and then 350000. Anything below a millionth
                    // is cut off, not rounded.
                    price = decimal_fixed12_parse(QUARNEL_TRY(json::json_read_raw_value(reader))) / 1000000;
                } else {
                    QUARNEL_TRY(json::json_skip_value(reader));
                }
                return {};
            }));
            // Compared after the object ends, since "price" may come before "unit". An entry with
            // another unit, or with none, changes nothing.
            if (unit == "per M input tokens")
                prices.input = price;
            else if (unit == "per M output tokens")
                prices.output = price;
        }
        return {};
    };
    if (!read())
        return std::nullopt;
    return prices;
}

JsonResult<std::optional<std::string>> json_field_text(JsonReader& reader, std::string_view member)
{
    if (reader.peek() != '{') {
        QUARNEL_TRY(json::json_skip_value(reader));
        return std::optional<std::string>();
    }
    std::optional<std::string> found;
    QUARNEL_TRY(json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        if (key.bytes != member)
            return json::json_skip_value(reader);
        // Strings are decoded, other values keep their spelling: 12 gives "12", and null gives the
        // text "null" rather than none.
        if (reader.peek() == '"') {
            found = QUARNEL_TRY(json_text_value(reader));
            return {};
        }
        const std::string_view raw = QUARNEL_TRY(json::json_read_raw_value(reader));
        std::string text;
        // The raw bytes may hold invalid UTF-8; the lossy copy makes the returned text valid.
        text::utf8_append_lossy(text, raw);
        found = std::move(text);
        return {};
    }));
    return found;
}

uint64_t json_field_u64(std::string_view object_text, std::string_view member)
{
    JsonReader reader(object_text);
    auto text = json_field_text(reader, member);
    // A read error and a missing member end alike in 0, so a caller cannot tell them from a real
    // 0.
    if (!text || !*text)
        return 0;
    // Since strings are accepted too, {"n":12} and {"n":"+12"} both give 12 for "n".
    return text::parse_u64(**text, text::LeadingPlus::allowed).value_or(0);
}

} // namespace quarnel::accounts
