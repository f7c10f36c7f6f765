/*
 * Rewrites a tool's JSON schema into the subset sent to Gemini, streaming from a JSON reader into
 * a string. A quick text scan first decides whether a rewrite may be needed; the walk then judges
 * by the actual keys. clean_value and clean_object call each other down the tree, with a flag that
 * tells property names from schema keywords, so a property named like a keyword survives. A
 * failure ends the walk with partial output, which gemini_schema_for_request discards in favour of
 * the schema as it came.
 */
#include "ai/dialects/gemini_schema.h"

#include "text/packed_texts.h"

#include <vector>

namespace quarnel::ai {

namespace {

using json::JsonRawStr;
using json::JsonReader;

// Serves both is_dropped, which compares whole keys, and the bare text search in
// gemini_schema_needs_cleaning, so a name added here takes effect in both.
constexpr auto DROPPED_NAMES = text::pack_texts([] {
    return std::to_array<std::string_view>({
        "additionalProperties", "$schema", "patternProperties", "unevaluatedProperties", "propertyNames",
        "dependencies", "dependentRequired", "dependentSchemas", "$defs", "definitions", "$ref", "$id", "$anchor",
        "$comment", "oneOf", "allOf", "not", "if", "then", "else", "exclusiveMinimum", "exclusiveMaximum",
        "multipleOf", "uniqueItems", "prefixItems", "contains", "minContains", "maxContains", "default", "examples",
        "readOnly", "writeOnly", "deprecated", "contentEncoding", "contentMediaType",
});
});

bool is_dropped(const JsonRawStr& key)
{
    for (std::string_view name : DROPPED_NAMES)
        if (json::json_key_equals(key, name))
            return true;
    return false;
}

// A string token as it was read, escapes kept.
void string_append(std::string& out, std::string_view raw_bytes)
{
    out.push_back('"');
    out.append(raw_bytes);
    out.push_back('"');
}

// An array or object being written: its brackets and the commas between its entries.
class ListOut {
public:
    ListOut(std::string& out, char opening, char closing) : m_out(out), m_closing(closing) { m_out.push_back(opening); }
    // Starts the next entry; the caller appends it.
    void entry()
    {
        if (!m_first)
            m_out.push_back(',');
        m_first = false;
    }
    // No destructor does this: a walk that fails returns without calling it and leaves the text
    // unclosed.
    void close() { m_out.push_back(m_closing); }

protected:
    std::string& m_out;

private:
    char m_closing;
    bool m_first = true;
};

class ArrayOut : public ListOut {
public:
    explicit ArrayOut(std::string& out) : ListOut(out, '[', ']') {}
};

class ObjectOut : public ListOut {
public:
    explicit ObjectOut(std::string& out) : ListOut(out, '{', '}') {}
    // `raw_name` must be the bytes between the quotes with their escapes kept, because nothing is
    // escaped here.
    void key(std::string_view raw_name)
    {
        entry();
        string_append(m_out, raw_name);
        m_out.push_back(':');
    }
};

// Compares raw bytes, so the same name spelled once with an escape counts as a different one.
bool seen_before(const std::vector<std::string_view>& seen, std::string_view bytes)
{
    for (std::string_view earlier : seen)
        if (earlier == bytes)
            return true;
    return false;
}

// Walks the elements of an array whose "[" the reader has passed: `visit()` is called before
// each element and must consume it, answering false to end the walk. False when the array is
// malformed or `visit` ended it.
template <class Visit>
bool elements_walk(JsonReader& reader, Visit&& visit)
{
    for (;;) {
        auto more = json::json_array_has_next(reader);
        if (!more)
            return false;
        if (!*more)
            return true;
        if (!visit())
            return false;
    }
}

// Walks the string elements of the array at the reader, passing over elements of other kinds,
// as `elements_walk` does: `visit(element)` answers false to end the walk.
template <class Visit>
bool string_elements_walk(JsonReader& reader, Visit&& visit)
{
    if (!json::json_begin_array(reader))
        return false;
    return elements_walk(reader, [&] {
        if (reader.peek() != '"')
            return json::json_skip_value(reader).has_value();
        auto element = json::json_read_string(reader);
        return element && visit(*element);
    });
}

// With `properties` set, an object at the reader maps property names to schemas, so its keys are
// kept whatever they are.
bool clean_value(JsonReader& reader, std::string& out, bool properties, uint32_t depth);

// The first type that is not null is kept and null becomes a flag: ["string","null"] gives
// "type":"string","nullable":true, and ["string","integer"] gives just string. `nullable_given` is
// shared with clean_object so that the object gets one nullable member at most.
bool clean_type_array(JsonReader& reader, ObjectOut& object, std::string& out, bool& nullable_given)
{
    bool saw_null = false;
    bool typed = false;
    const bool walked = string_elements_walk(reader, [&](const JsonRawStr& element) {
        if (json::json_key_equals(element, "null")) {
            saw_null = true;
        } else if (!typed) {
            object.key("type");
            string_append(out, element.bytes);
            typed = true;
        }
        return true;
    });
    if (!walked)
        return false;
    if (saw_null && !nullable_given) {
        object.key("nullable");
        out.append("true");
        nullable_given = true;
    }
    return true;
}

bool clean_object(JsonReader& reader, std::string& out, bool properties, uint32_t depth)
{
    if (!json::json_begin_object(reader))
        return false;
    ObjectOut object(out);
    bool nullable_given = false;
    for (;;) {
        auto key = json::json_next_key(reader);
        if (!key)
            return false;
        if (!*key)
            break;
        const JsonRawStr name = **key;
        // Each value here is a schema again, hence the flag goes back to false. In
        // {"properties":{"default":{"type":"string"}}} the key default is kept, while directly in
        // a schema it would be dropped.
        if (properties) {
            object.key(name.bytes);
            if (!clean_value(reader, out, false, depth + 1))
                return false;
            continue;
        }
        if (is_dropped(name)) {
            if (!json::json_skip_value(reader))
                return false;
        } else if (json::json_key_equals(name, "const")) {
            // A string constant becomes a one-entry list: "const":"a" turns into "enum":["a"].
            // Constants of other kinds are dropped.
            if (reader.peek() == '"') {
                auto value = json::json_read_string(reader);
                if (!value)
                    return false;
                object.key("enum");
                out.push_back('[');
                string_append(out, value->bytes);
                out.push_back(']');
            } else if (!json::json_skip_value(reader)) {
                return false;
            }
        } else if (json::json_key_equals(name, "type") && reader.peek() == '[') {
            if (!clean_type_array(reader, object, out, nullable_given))
                return false;
        } else if (json::json_key_equals(name, "required") && reader.peek() == '[') {
            object.key(name.bytes);
            if (!json_required_dedupe(reader, out))
                return false;
        } else if (json::json_key_equals(name, "nullable") && nullable_given) {
            if (!json::json_skip_value(reader))
                return false;
        } else {
            if (json::json_key_equals(name, "nullable"))
                nullable_given = true;
            object.key(name.bytes);
            if (!clean_value(reader, out, json::json_key_equals(name, "properties"), depth + 1))
                return false;
        }
    }
    object.close();
    return true;
}

bool clean_value(JsonReader& reader, std::string& out, bool properties, uint32_t depth)
{
    // The root is at depth 0 and each object member or array element adds one. Reaching the limit
    // fails the whole walk instead of cutting off the branch, and keeps the recursion bounded.
    if (depth >= GEMINI_SCHEMA_MAX_DEPTH)
        return false;
    const int next = reader.peek();
    if (next == '{')
        return clean_object(reader, out, properties, depth);
    if (next == '[') {
        if (!json::json_begin_array(reader))
            return false;
        ArrayOut array(out);
        const bool walked = elements_walk(reader, [&] {
            array.entry();
            return clean_value(reader, out, false, depth + 1);
        });
        if (!walked)
            return false;
        array.close();
        return true;
    }
    // Copied as written, so numbers keep their digits and strings their escapes.
    auto raw = json::json_read_raw_value(reader);
    if (!raw)
        return false;
    out.append(*raw);
    return true;
}

size_t skip_blanks(std::string_view text, size_t at)
{
    while (at < text.size() && json::json_is_whitespace(text[at]))
        ++at;
    return at;
}

// `"name"`, blanks, a colon and blanks, then `opening`: the offset of `opening`, for
// each such place in turn.
template <typename Visit>
bool any_member_opening(std::string_view text, std::string_view quoted_name, char opening, Visit visit)
{
    // A plain text search, so it may also hit a name inside a string value; that costs an unneeded
    // walk at worst. The colon test passes over a name used as a value, as in "required":["type"].
    for (size_t at = text.find(quoted_name); at != std::string_view::npos; at = text.find(quoted_name, at + 1)) {
        size_t i = skip_blanks(text, at + quoted_name.size());
        if (i >= text.size() || text[i] != ':')
            continue;
        i = skip_blanks(text, i + 1);
        if (i < text.size() && text[i] == opening && visit(i))
            return true;
    }
    return false;
}

bool array_repeats_a_string(std::string_view text, size_t at)
{
    JsonReader reader(text.substr(at));
    std::vector<std::string_view> seen;
    bool repeated = false;
    (void)string_elements_walk(reader, [&](const JsonRawStr& element) {
        // Ending the walk at the first repeat also keeps a later element from setting `repeated`
        // back to false.
        repeated = seen_before(seen, element.bytes);
        seen.push_back(element.bytes);
        return !repeated;
    });
    return repeated;
}

} // namespace

// Does not check what follows the value; on false, `out` may hold partial text.
bool json_schema_clean_gemini(JsonReader& reader, std::string& out, bool properties)
{
    return clean_value(reader, out, properties, 0);
}

// Keeps the first of equal strings and the order of the rest, so ["a","b","a"] gives ["a","b"];
// elements that are not strings are copied without comparison.
bool json_required_dedupe(JsonReader& reader, std::string& out)
{
    if (!json::json_begin_array(reader))
        return false;
    ArrayOut array(out);
    std::vector<std::string_view> seen;
    const bool walked = elements_walk(reader, [&] {
        if (reader.peek() != '"') {
            auto raw = json::json_read_raw_value(reader);
            if (!raw)
                return false;
            array.entry();
            out.append(*raw);
            return true;
        }
        auto element = json::json_read_string(reader);
        if (!element)
            return false;
        // Returning before entry() keeps a stray comma out of the list.
        if (seen_before(seen, element->bytes))
            return true;
        seen.push_back(element->bytes);
        array.entry();
        string_append(out, element->bytes);
        return true;
    });
    if (!walked)
        return false;
    array.close();
    return true;
}

bool gemini_schema_needs_cleaning(std::string_view schema)
{
    if (schema.find("\"const\"") != std::string_view::npos)
        return true;
    if (any_member_opening(schema, "\"type\"", '[', [](size_t) { return true; }))
        return true;
    if (any_member_opening(schema, "\"required\"", '[', [&](size_t at) { return array_repeats_a_string(schema, at); }))
        return true;
    // The words are searched without quotes, so "not" is also found in "notes". A needless yes
    // only leads to a walk that keeps such keys in place.
    for (std::string_view word : DROPPED_NAMES)
        if (schema.find(word) != std::string_view::npos)
            return true;
    return false;
}

std::string gemini_schema_for_request(std::string_view schema)
{
    if (!gemini_schema_needs_cleaning(schema))
        return std::string(schema);
    std::string cleaned;
    JsonReader reader(schema);
    // The schema must also end where the walk did; text left after it counts as a failure and
    // sends the original.
    if (!json_schema_clean_gemini(reader, cleaned, false) || reader.peek() != -1)
        return std::string(schema);
    return cleaned;
}

} // namespace quarnel::ai
