/*
 * Reads a JSON object in one pass into a list of owned fields, then answers lookups by key on that
 * list. Two parsers call each other: the object parser picks a field's kind from the first byte of
 * its value and hands arrays to the array parser, which hands object elements back one level
 * deeper. Both move the cursor of the same reader, and the first error ends the whole parse as a
 * text, with no partial list. Lookups search the list from the front, so the earliest field of a
 * name decides the answer.
 */
#include "json/tool_args.h"

#include "json/number_token.h"
#include "json/scan.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace quarnel::json {

namespace {

using TextError = std::unexpected<std::string>;

TextError fail(JsonError error) { return std::unexpected(json_error_text(error)); }

// UnexpectedEnd at the end of the text, UnexpectedByte at the cursor otherwise.
TextError fail_here(const JsonReader& reader)
{
    if (reader.at_end())
        return fail({JsonErrorKind::UnexpectedEnd, reader.text().size()});
    return fail({JsonErrorKind::UnexpectedByte, reader.position()});
}

// A key or string value decoded leniently, invalid UTF-8 repaired. A bad escape
// fails at its offset in the whole text.
std::expected<std::string, std::string> decode(const JsonReader& reader, JsonRawStr raw)
{
    std::string out;
    if (!raw.has_backslash) {
        text::utf8_append_lossy(out, raw.bytes);
        return out;
    }
    std::string unescaped;
    if (auto done = json_unescape_into(raw.bytes, unescaped); !done) {
        // The subtraction holds only while the raw bytes are a view into the reader's own text. In
        // `{"a":"x\q"}` the body starts at 6 and the bad escape stands at 1 within it, so the
        // error names position 7.
        size_t body_start = static_cast<size_t>(raw.bytes.data() - reader.text().data());
        return fail({done.error().kind, body_start + done.error().offset});
    }
    text::utf8_append_lossy(out, unescaped);
    return out;
}

int64_t saturate_toward_zero(double value)
{
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (value >= limit)
        return std::numeric_limits<int64_t>::max();
    if (value <= -limit)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// Declared ahead because the two parsers recurse into each other.
std::expected<std::vector<ToolArgs>, std::string> parse_object_array(JsonReader& reader, uint32_t depth);

// `depth` counts the objects around this one.
std::expected<ToolArgs, std::string> parse_flat(JsonReader& reader, uint32_t depth)
{
    if (reader.peek() != '{')
        return fail_here(reader);
    ++ReaderAccess::pos(reader);
    // Checked before any member is read, so recursion stops here. An outermost object has depth 0,
    // so 64 nested objects pass and the 65th fails, its position being one past its brace.
    if (depth >= TOOL_ARGS_MAX_DEPTH)
        return fail({JsonErrorKind::DepthLimit, reader.position()});
    ToolArgs fields;
    for (;;) {
        auto key = json_next_key(reader);
        if (!key)
            return fail(key.error());
        // The outer result carries an error; an empty inner one means the object has ended.
        if (!*key)
            return fields;
        ToolArgField field;
        // The key is decoded before its value is looked at, so a bad escape in a key fails the
        // parse even when the value would leave no field.
        auto name = decode(reader, **key);
        if (!name)
            return std::unexpected(std::move(name).error());
        field.key = std::move(*name);
        int c = reader.peek();
        if (c == '"') {
            auto raw = json_read_string_fast(reader);
            if (!raw)
                return fail(raw.error());
            auto text = decode(reader, *raw);
            if (!text)
                return std::unexpected(std::move(text).error());
            field.value = std::move(*text);
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            auto number = json_read_f64(reader);
            if (!number)
                return fail(number.error());
            // Integers pass through a double too, so beyond 2^53 they may be rounded:
            // 9007199254740993 becomes 9007199254740992.
            field.value = saturate_toward_zero(*number);
        } else if (c == 't' || c == 'f') {
            auto flag = json_read_bool(reader);
            if (!flag)
                return fail(flag.error());
            field.value = *flag;
        } else if (c == '[') {
            auto list = parse_object_array(reader, depth);
            if (!list)
                return std::unexpected(std::move(list).error());
            field.value = std::move(*list);
        } else {
            // Nested objects, nulls and anything stray leave no field.
            if (auto skipped = json_skip_value(reader); !skipped)
                return fail(skipped.error());
            // Nothing is stored for the key, so a later member of the same name can become the
            // first: in `{"a":null,"a":1}` a lookup of `a` finds 1.
            continue;
        }
        fields.push_back(std::move(field));
    }
}

std::expected<std::vector<ToolArgs>, std::string> parse_object_array(JsonReader& reader, uint32_t depth)
{
    if (reader.peek() != '[')
        return fail_here(reader);
    // A reference, not a copy: it stays in step with the cursor as the calls below move the
    // reader.
    size_t& pos = ReaderAccess::pos(reader);
    ++pos;
    std::vector<ToolArgs> objects;
    for (;;) {
        int c = reader.peek();
        if (c < 0)
            return fail_here(reader);
        if (c == ']') {
            ++pos;
            return objects;
        }
        if (c == ',') {
            ++pos;
            // A trailing comma ends the array with the bracket left for the caller.
            if (reader.peek() == ']')
                return objects;
        }
        // Peeked afresh, since stepping over a comma makes `c` out of date.
        if (reader.peek() == '{') {
            auto fields = parse_flat(reader, depth + 1);
            if (!fields)
                return std::unexpected(std::move(fields).error());
            // An empty object still adds an empty list, while other elements add nothing but must
            // be readable: `[1,{},null]` gives one entry.
            objects.push_back(std::move(*fields));
        } else if (auto skipped = json_skip_value(reader); !skipped) {
            return fail(skipped.error());
        }
    }
}

template <class T>
const T* first_of_kind(const ToolArgs& args, std::string_view key)
{
    // The kind is tested only after the search has settled on a field, so a mismatch gives null
    // without looking further. The pointer leads into `args` and holds only while that list is
    // unchanged.
    const ToolArgField* field = tool_arg_find(args, key);
    return field ? std::get_if<T>(&field->value) : nullptr;
}

} // namespace

std::expected<ToolArgs, std::string> tool_args_parse_flat(JsonReader& reader) { return parse_flat(reader, 0); }

std::expected<std::vector<ToolArgs>, std::string> tool_args_parse_object_array(JsonReader& reader)
{
    return parse_object_array(reader, 0);
}

std::expected<ToolArgs, std::string> tool_args_parse_text(std::string_view text)
{
    // Reading stops at the object's closing brace; bytes after it are not examined.
    JsonReader reader(text);
    return tool_args_parse_flat(reader);
}

const ToolArgField* tool_arg_find(const ToolArgs& args, std::string_view key)
{
    for (const ToolArgField& field : args)
        if (field.key == key)
            return &field;
    return nullptr;
}

std::optional<std::string_view> tool_arg_string(const ToolArgs& args, std::string_view key)
{
    // The view borrows the field's text, so it must not outlive `args`.
    if (const std::string* text = first_of_kind<std::string>(args, key))
        return std::string_view(*text);
    return std::nullopt;
}

std::optional<int64_t> tool_arg_number(const ToolArgs& args, std::string_view key)
{
    if (const int64_t* number = first_of_kind<int64_t>(args, key))
        return *number;
    return std::nullopt;
}

std::optional<bool> tool_arg_bool(const ToolArgs& args, std::string_view key)
{
    if (const bool* flag = first_of_kind<bool>(args, key))
        return *flag;
    return std::nullopt;
}

const std::vector<ToolArgs>* tool_arg_objects(const ToolArgs& args, std::string_view key)
{
    // Null means no such field or another kind; an empty array gives a pointer to an empty list.
    return first_of_kind<std::vector<ToolArgs>>(args, key);
}

std::optional<int64_t> tool_arg_decimal_text(std::string_view text)
{
    std::string_view trimmed = text::trim_unicode_white_space(text);
    // from_chars takes a leading '-' but not a '+'; "+-1" must stay refused.
    if (trimmed.starts_with('+') && trimmed.size() > 1 && trimmed[1] != '-')
        trimmed.remove_prefix(1);
    if (trimmed.empty())
        return std::nullopt;
    double value = 0;
    const char* end = trimmed.data() + trimmed.size();
    const auto [stop, error] = std::from_chars(trimmed.data(), end, value, std::chars_format::general);
    // The whole text must be used up, so "12px" is refused. A result out of range passes on, to be
    // told apart below.
    if (stop != end || (error != std::errc() && error != std::errc::result_out_of_range))
        return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // Out of range: a huge exponent is infinite, a tiny one is zero.
        const std::string_view digits = trimmed;
        // The sign after the exponent letter decides: "1e-400" becomes 0, while "1e400" gives
        // nothing.
        const size_t exponent = digits.find_first_of("eE");
        const bool tiny = exponent != std::string_view::npos && digits.substr(exponent + 1).starts_with('-');
        if (!tiny)
            return std::nullopt;
        value = 0;
    }
    // from_chars also accepts "inf" and "nan", which are refused here before the cast.
    if (!std::isfinite(value))
        return std::nullopt;
    // The literal rounds to 2^63 as a double, so values that reach the cast fit. "1e300" is finite
    // and saturates here.
    if (value >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

std::optional<int64_t> tool_arg_integer(const ToolArgs& args, std::string_view key)
{
    const ToolArgField* field = tool_arg_find(args, key);
    if (!field)
        return std::nullopt;
    if (const int64_t* number = std::get_if<int64_t>(&field->value))
        return *number;
    if (const std::string* text = std::get_if<std::string>(&field->value))
        return tool_arg_decimal_text(*text);
    return std::nullopt;
}

std::optional<std::string> tool_args_get_string(std::string_view arguments, std::string_view key)
{
    const std::string_view trimmed = text::trim_unicode_white_space(arguments);
    if (trimmed.empty())
        return std::nullopt;
    auto fields = tool_args_parse_text(trimmed);
    if (!fields)
        return std::nullopt;
    // Copied out because the view points into `fields`, which ends with this call.
    if (std::optional<std::string_view> value = tool_arg_string(*fields, key))
        return std::string(*value);
    return std::nullopt;
}

} // namespace quarnel::json
