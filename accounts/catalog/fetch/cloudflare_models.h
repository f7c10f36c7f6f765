// accounts/catalog/fetch/cloudflare_models.h: Cloudflare's model objects (facts kept as a list of
// named properties) read into models.toml rows, and two small object readers shared with the
// answer decoding; pure functions, any thread.
#pragma once

#include "accounts/catalog/models_toml.h"
#include "json/reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quarnel::accounts {

// One element of the answer's model list: a row, or none when the model is left out (not text
// generation, no function calling, no name). An error means the element is malformed.
json::JsonResult<std::optional<CatalogModelRow>> cloudflare_model_read(json::JsonReader& reader);

// One element of a model's "properties": updates the row and answers whether it announces
// function calling.
json::JsonResult<bool> cloudflare_property_read(json::JsonReader& reader, CatalogModelRow& row);

struct CloudflarePrices {
    uint64_t input = 0; // millionths per million tokens
    uint64_t output = 0;

    bool operator==(const CloudflarePrices&) const = default;
};
// The raw JSON text of a "price" property value; none when it cannot be read.
std::optional<CloudflarePrices> cloudflare_price_read(std::string_view value);

// The row name a model's "name" gives when it is listed (the two Cloudflare models by their
// short names, others without leading "@"); none when it is left out without tools.
std::optional<std::string> cloudflare_row_name(std::string_view name, bool tools);

// A member of the object at the reader: a string as its decoded text, another value as its raw
// text; none when the value is no object (it is skipped) or lacks the member. Names compare
// with the raw key byte for byte; the last occurrence wins.
json::JsonResult<std::optional<std::string>> json_field_text(json::JsonReader& reader, std::string_view member);
// A member of the object text read as an unsigned decimal (optional "+"); 0 in every other case.
uint64_t json_field_u64(std::string_view object_text, std::string_view member);

} // namespace quarnel::accounts
