// tools/web/web_json.cpp: the recursive reader of WebJsonValue.
#include "tools/web/web_json.h"

#include "json/reader.h"
#include "text/char_class.h"
#include "text/utf8.h"

#include <cmath>

namespace quarnel::tools::web {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Leaves `pos` at the end of the input when only white space remains, so callers test the bound
// before they index.
void skip_space(std::string_view input, size_t& pos)
{
    while (pos < input.size() && is_space(input[pos]))
        ++pos;
}

// The length of a number token of exactly JSON's form at `pos`, or 0.
size_t number_form_length(std::string_view s, size_t pos)
{
    // Traced: "-12.5e3" gives 7, while "1." and "-" give 0 because a digit has to follow.
    size_t i = pos;
    if (i < s.size() && s[i] == '-')
        ++i;
    if (i >= s.size() || !text::is_ascii_digit(s[i]))
        return 0;
    // A leading zero ends the integer part. "01" gives length 1, and the "1" left behind then
    // fails in the caller, which wants a comma, a closing bracket or the end there.
    if (s[i] == '0')
        ++i;
    else
        while (i < s.size() && text::is_ascii_digit(s[i]))
            ++i;
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (i >= s.size() || !text::is_ascii_digit(s[i]))
            return 0;
        while (i < s.size() && text::is_ascii_digit(s[i]))
            ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        if (i >= s.size() || !text::is_ascii_digit(s[i]))
            return 0;
        while (i < s.size() && text::is_ascii_digit(s[i]))
            ++i;
    }
    return i - pos;
}

// Runs one token step of the pull reader over the rest of the input and moves `pos` past it.
template <class Step>
auto token_at(std::string_view input, size_t& pos, Step step)
{
    // The reader sees only the rest of the input, so its position counts from `pos` and is added,
    // not assigned. After a failed step `pos` stays where it was.
    json::JsonReader reader(input.substr(pos));
    auto result = step(reader);
    if (result)
        pos += reader.position();
    return result;
}

bool read_string(std::string_view input, size_t& pos, std::string& out)
{
    const auto raw = token_at(input, pos, [](json::JsonReader& r) { return json::json_read_string_fast(r); });
    return raw && web_json_string_decode(raw->bytes, out);
}

} // namespace

// A linear search in text order, so the first of several equal names wins. The pointer leads into
// this value's own tree and is good only while that tree lives unchanged.
const WebJsonValue* WebJsonValue::member(std::string_view name) const
{
    if (kind != Kind::Object)
        return nullptr;
    for (const WebJsonMember& m : members)
        if (m.name == name)
            return &m.value;
    return nullptr;
}

const std::string* WebJsonValue::string_member(std::string_view name) const
{
    // A member of another kind gives the same null as a missing one; callers that must tell them
    // apart use member().
    const WebJsonValue* value = member(name);
    return value && value->is_string() ? &value->string : nullptr;
}

const std::vector<WebJsonValue>* WebJsonValue::array_member(std::string_view name) const
{
    const WebJsonValue* value = member(name);
    return value && value->is_array() ? &value->items : nullptr;
}

bool web_json_string_decode(std::string_view raw, std::string& out)
{
    // The check runs on the text before unescaping: a raw newline byte is refused, while the two
    // characters of an escaped one pass and decode to a newline.
    for (const char c : raw)
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    // `raw` must not be a view of `out`, which is emptied before the decoding reads `raw`. After a
    // false return `out` may hold part of the text.
    out.clear();
    if (!json::json_unescape_into(raw, out))
        return false;
    return text::utf8_is_valid(out);
}

bool web_json_value_read(std::string_view input, size_t& pos, uint32_t depth, uint64_t& budget, WebJsonValue& out)
{
    // The top value has depth 0, so 33 arrays can be nested and the innermost must be empty. The
    // budget is one counter shared by the whole tree: [1,2,3] takes four units, one for the array
    // and one for each number. Together the limits bound both the recursion and the number of
    // values.
    if (depth > WEB_JSON_MAX_DEPTH || budget == 0)
        return false;
    --budget;
    skip_space(input, pos);
    if (pos >= input.size())
        return false;
    out = WebJsonValue{};
    switch (input[pos]) {
    case '"':
        out.kind = WebJsonValue::Kind::String;
        return read_string(input, pos, out.string);
    case '[': {
        out.kind = WebJsonValue::Kind::Array;
        ++pos;
        // At the top of each round after the first, `pos` is just behind an element, so only a
        // comma or the closing bracket may follow. `first` marks the one round in which an element
        // may come without a comma.
        for (bool first = true;; first = false) {
            skip_space(input, pos);
            if (pos >= input.size())
                return false;
            const char c = input[pos];
            if (c == ']' && first) {
                ++pos;
                return true;
            }
            if (!first) {
                if (c == ']') {
                    ++pos;
                    return true;
                }
                if (c != ',')
                    return false;
                ++pos;
                skip_space(input, pos);
                if (pos >= input.size() || input[pos] == ']')
                    return false; // no trailing comma in arrays
            } else if (c == ',') {
                return false;
            }
            // Read into a local and moved in only when complete, so a failed element never reaches
            // `items`.
            WebJsonValue element;
            if (!web_json_value_read(input, pos, depth + 1, budget, element))
                return false;
            out.items.push_back(std::move(element));
        }
    }
    case '{': {
        out.kind = WebJsonValue::Kind::Object;
        ++pos;
        for (bool first = true;; first = false) {
            skip_space(input, pos);
            if (pos >= input.size())
                return false;
            char c = input[pos];
            if (c == '}') {
                ++pos;
                return true;
            }
            if (!first) {
                if (c != ',')
                    return false;
                ++pos;
                skip_space(input, pos);
                if (pos >= input.size())
                    return false;
                if (input[pos] == '}') { // a trailing comma in an object is accepted
                    ++pos;
                    return true;
                }
            } else if (c == ',') {
                return false;
            }
            // Looks at input[pos] again instead of `c`: after a comma `pos` has moved on to the
            // next name, while `c` still holds the comma.
            if (input[pos] != '"')
                return false;
            // Names take no budget, only their values do. A repeated name is added again, not
            // merged.
            WebJsonMember m;
            if (!read_string(input, pos, m.name))
                return false;
            skip_space(input, pos);
            if (pos >= input.size() || input[pos] != ':')
                return false;
            ++pos;
            if (!web_json_value_read(input, pos, depth + 1, budget, m.value))
                return false;
            out.members.push_back(std::move(m));
        }
    }
    case 't':
    case 'f': {
        const auto value = token_at(input, pos, [](json::JsonReader& r) { return json::json_read_bool(r); });
        if (!value)
            return false;
        out.kind = WebJsonValue::Kind::Bool;
        out.boolean = *value;
        return true;
    }
    case 'n':
        out.kind = WebJsonValue::Kind::Null;
        return token_at(input, pos, [](json::JsonReader& r) { return json::json_read_null(r); }).has_value();
    default: {
        const size_t length = number_form_length(input, pos);
        if (length == 0)
            return false;
        // The reader is given just the token measured above and must use all of it, so both agree
        // on where the number ends. The finite check refuses a number too large for a double, such
        // as 1e999, should it be read as infinity.
        json::JsonReader reader(input.substr(pos, length));
        const auto value = json::json_read_f64(reader);
        if (!value || reader.position() != length || !std::isfinite(*value))
            return false;
        pos += length;
        out.kind = WebJsonValue::Kind::Number;
        out.number = *value;
        return true;
    }
    }
}

std::expected<WebJsonValue, std::string> web_json_parse(std::string_view body)
{
    if (body.size() > WEB_JSON_MAX_BYTES)
        return std::unexpected(std::string("web search JSON exceeds the size limit"));
    size_t pos = 0;
    uint64_t budget = WEB_JSON_VALUE_BUDGET;
    WebJsonValue value;
    const bool read = web_json_value_read(body, pos, 0, budget, value);
    skip_space(body, pos);
    // Anything but white space after the value fails: for "{} {}" `pos` stops at 3 of 5. An empty
    // body fails in the read itself.
    if (!read || pos != body.size())
        return std::unexpected(std::string("web search returned invalid or excessively nested JSON"));
    return value;
}

const WebJsonValue* web_json_title_member(const WebJsonValue& value) { return value.member("title"); }

} // namespace quarnel::tools::web
