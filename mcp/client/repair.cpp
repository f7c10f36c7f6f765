/*
 * Walks a JSON object and its schema side by side and takes the quotes off strings that hold a
 * number where the schema admits numbers but no strings. mcp_repair_arguments starts the walk;
 * rewrite_value, rewrite_object and rewrite_array recurse over one shared reader and one shared
 * output. The reader only moves forward, and each container copies the input between its values
 * verbatim. A failure at any depth makes the whole repair return none, so a half-written output
 * never reaches the caller.
 */
#include "mcp/client/repair.h"

#include "json/reader.h"

namespace quarnel::mcp {

namespace {

// None leaves strings alone, Integer admits only whole numbers, and Any also admits a fraction and
// an exponent.
enum class NumberKind { None, Integer, Any };

NumberKind schema_number_kind(std::optional<std::string_view> schema)
{
    if (!schema)
        return NumberKind::None;
    const std::optional<std::string_view> type = mcp_schema_member(*schema, "type");
    if (!type)
        return NumberKind::None;
    if (*type == R"("number")")
        return NumberKind::Any;
    if (*type == R"("integer")")
        return NumberKind::Integer;
    // A list of types counts only if it holds nothing beyond number, integer and null.
    // ["integer","null"] gives Integer, but ["integer","string"] gives None, because there the
    // string is already valid as written.
    if (!type->starts_with('['))
        return NumberKind::None;
    json::JsonReader reader(*type);
    if (!json::json_begin_array(reader))
        return NumberKind::None;
    bool number = false;
    bool integer = false;
    // Each turn reads one element; the text's length bounds the turns.
    for (;;) {
        const auto next = json::json_array_has_next(reader);
        if (!next)
            return NumberKind::None;
        if (!*next)
            break;
        const auto element = json::json_read_string(reader);
        if (!element || element->has_backslash)
            return NumberKind::None;
        if (element->bytes == "number")
            number = true;
        else if (element->bytes == "integer")
            integer = true;
        else if (element->bytes != "null")
            return NumberKind::None;
    }
    reader.skip_whitespace();
    if (!reader.at_end())
        return NumberKind::None;
    return number ? NumberKind::Any : integer ? NumberKind::Integer : NumberKind::None;
}

// Moves `at` past a run of digits and returns false if there was none, so each caller both checks
// and advances in one step.
bool digits_at(std::string_view text, size_t& at)
{
    const size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        ++at;
    return at > start;
}

// Follows JSON's number grammar, because the text is written out bare and must still parse. "-12"
// passes for both kinds and "1.5e3" only for Any; "+5", "5 " and the empty string fail for both.
bool number_text_passes(std::string_view text, NumberKind kind)
{
    size_t at = 0;
    if (at < text.size() && text[at] == '-')
        ++at;
    const size_t start = at;
    if (!digits_at(text, at))
        return false;
    // JSON allows no leading zero: "0" is one digit and passes, while "-01" has two digits from
    // `start`, the first a 0, and fails.
    if (at - start > 1 && text[start] == '0')
        return false;
    if (kind == NumberKind::Any) {
        if (at < text.size() && text[at] == '.') {
            ++at;
            if (!digits_at(text, at))
                return false;
        }
        if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
            ++at;
            if (at < text.size() && (text[at] == '+' || text[at] == '-'))
                ++at;
            if (!digits_at(text, at))
                return false;
        }
    }
    return at == text.size();
}

bool rewrite_value(json::JsonReader& reader, std::optional<std::string_view> schema, std::string& out, uint32_t depth);

bool rewrite_object(json::JsonReader& reader, std::optional<std::string_view> schema, std::string& out, uint32_t depth)
{
    const std::string_view text = reader.text();
    const std::optional<std::string_view> properties = schema ? mcp_schema_member(*schema, "properties") : std::nullopt;
    if (!json::json_begin_object(reader))
        return false;
    out.push_back('{');
    // Marks the first input byte not yet in `out`; the brace has just been pushed by hand.
    size_t copied = reader.position();
    // Each turn rewrites one member; the text's length bounds the turns.
    for (;;) {
        const auto key = json::json_next_key(reader);
        if (!key)
            return false;
        if (!*key) {
            out.append(text.substr(copied, reader.position() - copied));
            return true;
        }
        reader.skip_whitespace();
        // Copies the comma, key, colon and spacing up to the value. With an integer schema, {"n":
        // "5"} is built as {, then "n": with its space, then 5, then }.
        out.append(text.substr(copied, reader.position() - copied));
        std::optional<std::string_view> member;
        // The lookup needs the decoded name, so a key with escapes is decoded first. A key absent
        // from `properties` gets no schema, and nothing beneath it is changed.
        if (properties && !(*key)->has_backslash)
            member = mcp_schema_member(*properties, (*key)->bytes);
        else if (properties)
            member = mcp_schema_member(*properties, json::json_raw_text(**key));
        if (!rewrite_value(reader, member, out, depth + 1))
            return false;
        copied = reader.position();
    }
}

bool rewrite_array(json::JsonReader& reader, std::optional<std::string_view> schema, std::string& out, uint32_t depth)
{
    const std::string_view text = reader.text();
    std::optional<std::string_view> items = schema ? mcp_schema_member(*schema, "items") : std::nullopt;
    // Only a single schema object applies to every element; with an `items` of another form the
    // elements are copied unchanged.
    if (items && !items->starts_with('{'))
        items.reset();
    if (!json::json_begin_array(reader))
        return false;
    out.push_back('[');
    size_t copied = reader.position();
    // Refuses [,1] here, before json_array_has_next gets to see the comma.
    if (reader.peek() == ',')
        return false;
    for (;;) {
        const auto next = json::json_array_has_next(reader);
        if (!next)
            return false;
        if (!*next) {
            // The end must be a real closing bracket, or the copied text would lack it. The test
            // for 0 keeps the index from wrapping.
            if (reader.position() == 0 || text[reader.position() - 1] != ']')
                return false;
            out.append(text.substr(copied, reader.position() - copied));
            return true;
        }
        reader.skip_whitespace();
        out.append(text.substr(copied, reader.position() - copied));
        if (!rewrite_value(reader, items, out, depth + 1))
            return false;
        copied = reader.position();
    }
}

bool rewrite_value(json::JsonReader& reader, std::optional<std::string_view> schema, std::string& out, uint32_t depth)
{
    // The outermost object is depth 0 and each nested value adds one, which bounds the recursion
    // and so the stack.
    if (depth > json::JSON_MAX_DEPTH)
        return false;
    const int next = reader.peek();
    if (next == '{')
        return rewrite_object(reader, schema, out, depth);
    if (next == '[')
        return rewrite_array(reader, schema, out, depth);
    const size_t start = reader.position();
    if (next == '"') {
        const auto raw = json::json_read_string(reader);
        if (!raw)
            return false;
        const NumberKind kind = schema_number_kind(schema);
        // `bytes` lies between the quotes, so appending it drops them; the other branch copies
        // from `start`, quotes included.
        if (kind != NumberKind::None && !raw->has_backslash && number_text_passes(raw->bytes, kind))
            out.append(raw->bytes);
        else
            out.append(reader.text().substr(start, reader.position() - start));
        return true;
    }
    // Values that are not strings are copied even where they do not fit the schema.
    const auto raw = json::json_read_raw_value(reader);
    if (!raw)
        return false;
    out.append(*raw);
    return true;
}

} // namespace

// The result is a view into `object`, which must outlive it. Reading stops at the first match, so
// malformed text after it goes unnoticed.
std::optional<std::string_view> mcp_schema_member(std::string_view object, std::string_view name)
{
    json::JsonReader reader(object);
    if (!json::json_begin_object(reader))
        return std::nullopt;
    for (;;) {
        const auto key = json::json_next_key(reader);
        if (!key || !*key)
            return std::nullopt;
        if (json::json_key_equals(**key, name)) {
            const auto raw = json::json_read_raw_value(reader);
            if (!raw)
                return std::nullopt;
            return *raw;
        }
        if (!json::json_skip_value(reader))
            return std::nullopt;
    }
}

std::optional<std::string> mcp_repair_arguments(std::string_view arguments, std::string_view schema)
{
    json::JsonReader reader(arguments);
    if (reader.peek() != '{')
        return std::nullopt;
    std::string out;
    // rewrite_object starts its output at the brace, so whatever the reader has passed before it
    // is copied here.
    out.append(arguments.substr(0, reader.position()));
    if (!rewrite_value(reader, schema, out, 0))
        return std::nullopt;
    const size_t end = reader.position();
    reader.skip_whitespace();
    // Only white space may follow the object, so {} {} gives none; that white space is then copied
    // too.
    if (!reader.at_end())
        return std::nullopt;
    out.append(arguments.substr(end));
    return out;
}

} // namespace quarnel::mcp
