// rpc/serve/protocol.h: the JSON-RPC 2.0 line protocol of `--rpc`: request lines parsed in place,
// the response, error and notification lines written, and the look-ups the methods make on the
// raw `params` text. Pure functions, any thread.
#pragma once

#include "json/reader.h"
#include "json/writer.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::rpc {

// The error codes of the protocol and of the methods.
inline constexpr int64_t RPC_PARSE_ERROR = -32700;
inline constexpr int64_t RPC_INVALID_REQUEST = -32600;
inline constexpr int64_t RPC_NO_METHOD = -32601;
inline constexpr int64_t RPC_BAD_PARAMS = -32602;
inline constexpr int64_t RPC_TURN_FAILED = -32603;
inline constexpr int64_t RPC_REFUSED = -32000;

// An error answer: code and message (the same English text in every UI language).
struct RpcError {
    int64_t code = 0;
    std::string message;
    bool operator==(const RpcError&) const = default;
};

// A request's id: a number, a string (its escapes decoded), null, or no id at all (a notification).
struct RpcId {
    enum class Kind : uint8_t { Absent, Null, Number, String };
    Kind kind = Kind::Absent;
    int64_t number = 0;
    std::string text;
    bool operator==(const RpcId&) const = default;

    static RpcId null() { return {Kind::Null, 0, {}}; }
    static RpcId of_number(int64_t n) { return {Kind::Number, n, {}}; }
    static RpcId of_string(std::string s) { return {Kind::String, 0, std::move(s)}; }
};

struct RpcRequest {
    RpcId id;
    std::string method;
    std::string params = "{}"; // the raw text of `params`, byte for byte
    bool operator==(const RpcRequest&) const = default;
};

// A line that is no valid request: the error, and the id to answer it with (the request's id when
// it could be read, null otherwise).
struct RpcRefusal {
    RpcId id = RpcId::null();
    RpcError error;
    bool operator==(const RpcRefusal&) const = default;
};

// One trimmed request line: the request, or the protocol error to answer. Bytes after the object's
// closing brace are not looked at.
std::expected<RpcRequest, RpcRefusal> rpc_parse_request(std::string_view line);

// A request id at the reader (string, null or integer), with the protocol's errors.
std::expected<RpcId, RpcError> rpc_read_id(json::JsonReader& reader);

// The writer emptied, then `{"jsonrpc":"2.0","id":ID,"result":RESULT}` with RESULT copied in.
void rpc_write_result(json::JsonWriter& writer, const RpcId& id, std::string_view result);
// The writer emptied, then `{"jsonrpc":"2.0","id":ID,"error":{"code":CODE,"message":"TEXT"}}`.
void rpc_write_error(json::JsonWriter& writer, const RpcId& id, const RpcError& error);
// The id as a response carries it back: a number, a string, or null for null and absent.
void rpc_write_id(json::JsonWriter& writer, const RpcId& id);

// A member read as a string: absent, its decoded text, or present but no string.
struct RpcParamString {
    enum class Kind : uint8_t { Absent, String, NotString };
    Kind kind = Kind::Absent;
    std::string text;
    bool operator==(const RpcParamString&) const = default;
};
// `null` params and an empty array are absent; in an object the first member named `key`
// decides (null is absent); anything else, or an object unreadable before the key, is no string.
RpcParamString rpc_param_string(std::string_view params, std::string_view key);
// The decoded text of the string member `key` of a params object; none otherwise.
std::optional<std::string> rpc_param_required_string(std::string_view params, std::string_view key);
// An integer from 0 to 4,294,967,295 at the reader; none for anything else (the value consumed
// when it was a number).
std::optional<uint32_t> rpc_read_count(json::JsonReader& reader);

} // namespace quarnel::rpc
