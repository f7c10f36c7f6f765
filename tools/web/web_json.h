// tools/web/web_json.h: the value tree of search engines' and scraping services' answers, read
// under a depth limit and a value budget; pure, any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools::web {

struct WebJsonMember;

// One value of an answer. An object keeps its members in the order of the text, repeated names
// included; readers take the first member of a name.
struct WebJsonValue {
    enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<WebJsonValue> items;
    std::vector<WebJsonMember> members;

    bool is_object() const { return kind == Kind::Object; }
    bool is_string() const { return kind == Kind::String; }
    bool is_array() const { return kind == Kind::Array; }
    bool is_null() const { return kind == Kind::Null; }
    bool is_bool(bool value) const { return kind == Kind::Bool && boolean == value; }
    bool is_non_empty_object() const { return kind == Kind::Object && !members.empty(); }
    // The first member of that name of an object; null for any other value or a missing name.
    const WebJsonValue* member(std::string_view name) const;
    // The member's text when it is a string, else null.
    const std::string* string_member(std::string_view name) const;
    // The member when it is an array, else null.
    const std::vector<WebJsonValue>* array_member(std::string_view name) const;
};

struct WebJsonMember {
    std::string name;
    WebJsonValue value;
};

inline constexpr uint32_t WEB_JSON_MAX_DEPTH = 32;
inline constexpr uint64_t WEB_JSON_VALUE_BUDGET = 100'000;
inline constexpr size_t WEB_JSON_MAX_BYTES = 4'194'304;

// Reads one value at `pos` of `input` (white space before it skipped) at `depth` (0 for the top
// value), taking one unit of `budget` per value; `pos` is left just after the value. False on
// any failure (the caller words it); a partial tree is dropped.
bool web_json_value_read(std::string_view input, size_t& pos, uint32_t depth, uint64_t& budget, WebJsonValue& out);

// The bytes between a string's quotes decoded; false for a raw control byte, a bad escape or
// text that is not UTF-8.
bool web_json_string_decode(std::string_view raw, std::string& out);

// A whole answer body: "web search JSON exceeds the size limit" over 4 MiB, "web search
// returned invalid or excessively nested JSON" for anything that is not one value with only
// white space after it.
std::expected<WebJsonValue, std::string> web_json_parse(std::string_view body);

// The first member named "title" of an object; null for any other value.
const WebJsonValue* web_json_title_member(const WebJsonValue& value);

} // namespace quarnel::tools::web
