// accounts/catalog/native/strict_json.h: the strict pre-pass that every JSON catalog document
// passes before any reader looks at it; bounds nesting and value count, refuses repeated
// keys and loose numbers. Pure, any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "json/reader.h"
#include "platform/error.h"

namespace quarnel::accounts {

inline constexpr uint32_t NATIVE_JSON_DEPTH_MAX = 64;
inline constexpr uint32_t NATIVE_JSON_VALUES_MAX = 200000;

// Checks one value at the reader's position and moves past it. Start with depth 0 and a
// budget of NATIVE_JSON_VALUES_MAX; every value takes one unit. Fails with "native catalog
// JSON complexity limit" or "invalid native catalog JSON".
Result<void> native_catalog_json_read(json::JsonReader& reader, uint32_t depth, uint32_t& budget);

// The whole document: UTF-8, one strictly valid value, then only JSON white space.
Result<void> native_catalog_json_document_check(std::string_view document);

} // namespace quarnel::accounts
