// agent/skills/catalog_json.h: the one way the catalogue client reads a JSON string of an answer:
// unescaped, with invalid UTF-8 replaced by U+FFFD; pure, any thread.
#pragma once

#include <string>

#include "json/reader.h"

namespace quarnel::agent {

// Reads the string token at the reader's position.
json::JsonResult<std::string> catalog_json_string(json::JsonReader& reader);

} // namespace quarnel::agent
