// json/fwd.h: forward declarations of the JSON types.
#pragma once

namespace quarnel::json {
class JsonReader;
struct JsonRawStr;
struct JsonError;
struct JsonWriter;
struct ToolArgField;
} // namespace quarnel::json
