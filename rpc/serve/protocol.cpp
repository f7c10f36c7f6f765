/*
 * Reads a JSON-RPC request line into an `RpcRequest`, or into a refusal that carries the id to
 * answer with, and builds the result and error lines. `rpc_parse_request` walks the top-level
 * members once and keeps `params` as raw JSON text, which `rpc_param_string` and
 * `rpc_param_required_string` can search for a single member. Both line writers empty the given
 * writer first and echo the id through `rpc_write_id`. Nothing is kept between calls.
 */
#include "rpc/serve/protocol.h"

#include <limits>

namespace quarnel::rpc {

namespace {

constexpr std::string_view TEXT_NOT_OBJECT = "the line is not a JSON object";
constexpr std::string_view TEXT_CORRUPTED_JSON = "corrupted JSON";
constexpr std::string_view TEXT_CORRUPTED_PARAMS = "corrupted params";
constexpr std::string_view TEXT_CORRUPTED_ID = "corrupted id";
constexpr std::string_view TEXT_CORRUPTED_STRING = "corrupted string";
constexpr std::string_view TEXT_BAD_ID = "id must be a number or a string";
constexpr std::string_view TEXT_NO_METHOD_FIELD = "the request has no `method` field";

// Used for text that cannot be read as expected, while `invalid` is for a readable request with a
// wrong id or no method.
RpcError parse_error(std::string_view text) { return {RPC_PARSE_ERROR, std::string(text)}; }
RpcError invalid(std::string_view text) { return {RPC_INVALID_REQUEST, std::string(text)}; }

// Protocol strings are compared decoded: encoders escape characters freely (`\u00e9`, `\u003d`).
std::expected<std::string, RpcError> read_protocol_string(json::JsonReader& reader)
{
    json::JsonResult<json::JsonRawStr> raw = json::json_read_string(reader);
    if (!raw)
        return std::unexpected(parse_error(TEXT_CORRUPTED_STRING));
    if (!raw->has_backslash)
        return std::string(raw->bytes);
    std::string text;
    if (!json::json_unescape_into(raw->bytes, text))
        return std::unexpected(parse_error(TEXT_CORRUPTED_STRING));
    return text;
}

// Tells whether the number goes on after the integer just read. If the read of `1.5` stops at the
// dot, the value 1 must not be taken for the whole number. The end of the text counts as a
// finished number.
bool number_continues(json::JsonReader& reader)
{
    const std::string_view text = reader.text();
    if (reader.position() >= text.size())
        return false;
    const char next = text[reader.position()];
    return next == '.' || next == 'e' || next == 'E' || (next >= '0' && next <= '9');
}

// Leaves the line's object open; the caller adds its members and closes it.
void begin_line(json::JsonWriter& writer)
{
    json::jsonw_reset(writer);
    json::jsonw_begin_object(writer);
    json::jsonw_key(writer, "jsonrpc");
    json::jsonw_string(writer, "2.0");
}

} // namespace

// The first character decides the form: a quote, the `n` of null, or else an integer. Numbers and
// strings stay apart, so `7` and `"7"` are echoed in the form in which they came. Fractions,
// exponents and other values such as `true` are refused as an invalid request.
std::expected<RpcId, RpcError> rpc_read_id(json::JsonReader& reader)
{
    const int first = reader.peek();
    if (first == '"') {
        std::expected<std::string, RpcError> text = read_protocol_string(reader);
        if (!text)
            return std::unexpected(text.error());
        return RpcId::of_string(std::move(*text));
    }
    if (first == 'n') {
        if (!json::json_read_null(reader))
            return std::unexpected(parse_error(TEXT_CORRUPTED_ID));
        return RpcId::null();
    }
    json::JsonResult<int64_t> number = json::json_read_i64(reader);
    if (!number || number_continues(reader))
        return std::unexpected(invalid(TEXT_BAD_ID));
    return RpcId::of_number(*number);
}

// Members may come in any order, and a repeated one replaces the earlier value. A missing id is no
// error: the request is returned with the kind `Absent`, so the caller can tell it from an
// explicit null.
std::expected<RpcRequest, RpcRefusal> rpc_parse_request(std::string_view line)
{
    // A line that is no JSON gets id null; an invalid request whose id was read gets that id back,
    // so that the client's pending request resolves.
    const auto unparsed = [](RpcError error) { return std::unexpected(RpcRefusal{RpcId::null(), std::move(error)}); };
    json::JsonReader reader(line);
    // An array is refused here as well, so a batch of requests is not accepted.
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return unparsed(parse_error(TEXT_NOT_OBJECT));
    RpcRequest request;
    // A flag of its own, because an empty `method` string counts as present and leaves
    // `request.method` looking unset.
    bool has_method = false;
    for (;;) {
        json::JsonResult<std::optional<json::JsonRawStr>> key = json::json_next_key(reader);
        if (!key)
            return unparsed(parse_error(TEXT_CORRUPTED_JSON));
        // No further key means that the object has ended.
        if (!*key)
            break;
        if (json::json_key_equals(**key, "id")) {
            std::expected<RpcId, RpcError> id = rpc_read_id(reader);
            if (!id)
                return unparsed(id.error());
            request.id = std::move(*id);
        } else if (json::json_key_equals(**key, "method")) {
            std::expected<std::string, RpcError> method = read_protocol_string(reader);
            if (!method)
                return unparsed(method.error());
            request.method = std::move(*method);
            has_method = true;
        } else if (json::json_key_equals(**key, "params")) {
            json::JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
            if (!raw)
                return unparsed(parse_error(TEXT_CORRUPTED_PARAMS));
            // Copied, so that the request does not depend on the caller's line buffer.
            request.params = std::string(*raw);
        } else if (!json::json_skip_value(reader)) {
            return unparsed(parse_error(TEXT_CORRUPTED_JSON));
        }
    }
    if (!has_method) {
        // `Absent` is turned into null, so the refusal carries an id that can be written in the
        // answer.
        const RpcId id = request.id.kind == RpcId::Kind::Absent ? RpcId::null() : request.id;
        return std::unexpected(RpcRefusal{id, invalid(TEXT_NO_METHOD_FIELD)});
    }
    return request;
}

void rpc_write_id(json::JsonWriter& writer, const RpcId& id)
{
    switch (id.kind) {
    case RpcId::Kind::Number:
        json::jsonw_i64(writer, id.number);
        return;
    case RpcId::Kind::String:
        json::jsonw_string_bytes(writer, id.text);
        return;
    // An answer must have an `id` member, so an absent id is written as null too.
    case RpcId::Kind::Null:
    case RpcId::Kind::Absent:
        json::jsonw_null(writer);
        return;
    }
}

void rpc_write_result(json::JsonWriter& writer, const RpcId& id, std::string_view result)
{
    begin_line(writer);
    json::jsonw_key(writer, "id");
    rpc_write_id(writer, id);
    json::jsonw_key(writer, "result");
    // Inserted as it stands, so `result` must already be one complete JSON value.
    json::jsonw_raw(writer, result);
    json::jsonw_end_object(writer);
}

void rpc_write_error(json::JsonWriter& writer, const RpcId& id, const RpcError& error)
{
    begin_line(writer);
    json::jsonw_key(writer, "id");
    rpc_write_id(writer, id);
    json::jsonw_key(writer, "error");
    json::jsonw_begin_object(writer);
    json::jsonw_key(writer, "code");
    json::jsonw_i64(writer, error.code);
    json::jsonw_key(writer, "message");
    json::jsonw_string_bytes(writer, error.message);
    json::jsonw_end_object(writer);
    json::jsonw_end_object(writer);
}

// Looks up one top-level member. A default result stands for no value: null params, an empty
// array, a missing key or a null member. `NotString` covers a value of another type as well as
// unreadable JSON. The first member with the key decides, and what follows it is not read.
RpcParamString rpc_param_string(std::string_view params, std::string_view key)
{
    using Kind = RpcParamString::Kind;
    json::JsonReader reader(params);
    const int first = reader.peek();
    if (first == 'n')
        return json::json_read_null(reader) ? RpcParamString{} : RpcParamString{Kind::NotString, {}};
    if (first == '[') {
        // A second reader tests for an empty array, which passes as params without members; an
        // array with elements cannot be searched by name.
        json::JsonReader probe(params);
        if (json::json_begin_array(probe)) {
            json::JsonResult<bool> more = json::json_array_has_next(probe);
            if (more && !*more)
                return {};
        }
        return {Kind::NotString, {}};
    }
    if (first != '{' || !json::json_begin_object(reader))
        return {Kind::NotString, {}};
    for (;;) {
        json::JsonResult<std::optional<json::JsonRawStr>> name = json::json_next_key(reader);
        if (!name)
            return {Kind::NotString, {}};
        if (!*name)
            return {};
        if (!json::json_key_equals(**name, key)) {
            if (!json::json_skip_value(reader))
                return {Kind::NotString, {}};
            continue;
        }
        const int value = reader.peek();
        // If the value starts with `n` but is not null, the next test turns it into `NotString`.
        if (value == 'n' && json::json_read_null(reader))
            return {};
        if (value != '"')
            return {Kind::NotString, {}};
        json::JsonResult<json::JsonRawStr> raw = json::json_read_string(reader);
        if (!raw)
            return {Kind::NotString, {}};
        std::string text;
        if (!json::json_unescape_into(raw->bytes, text))
            return {Kind::NotString, {}};
        return {Kind::String, std::move(text)};
    }
}

// Stricter than `rpc_param_string`: null params and an empty array are refused up front, and a
// missing, null or non-string member gives nullopt as well. An empty string is still a string and
// is returned.
std::optional<std::string> rpc_param_required_string(std::string_view params, std::string_view key)
{
    json::JsonReader reader(params);
    if (reader.peek() != '{')
        return std::nullopt;
    RpcParamString found = rpc_param_string(params, key);
    if (found.kind != RpcParamString::Kind::String)
        return std::nullopt;
    return std::move(found.text);
}

std::optional<uint32_t> rpc_read_count(json::JsonReader& reader)
{
    json::JsonResult<int64_t> number = json::json_read_i64(reader);
    if (!number || number_continues(reader))
        return std::nullopt;
    // The value is read as 64 bits wide so that the range can be checked before narrowing:
    // 4294967295 passes, while 4294967296 would become 0 in the cast and is refused, as is -1.
    if (*number < 0 || *number > int64_t{std::numeric_limits<uint32_t>::max()})
        return std::nullopt;
    return static_cast<uint32_t>(*number);
}

} // namespace quarnel::rpc
