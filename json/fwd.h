// json/fwd.h: forward declarations of the JSON types.
#pragma once

namespace quarnel::json {
class JsonReader;
class JsonWriter;
} // namespace quarnel::json
