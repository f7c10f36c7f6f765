// The request lines, the response lines and the look-ups on raw params, with the exact texts the
// client reads.
#include "json/path.h"
#include "rpc/serve/protocol.h"

#include <gtest/gtest.h>

namespace quarnel::rpc {
namespace {

// Answers a line with the text a client would get: the refusal's error under the id it carries, or
// a result echoing "method|params". One string comparison then covers the id, the method, the
// params and the error.
std::string parsed_or_error(std::string_view line)
{
    std::expected<RpcRequest, RpcRefusal> request = rpc_parse_request(line);
    json::JsonWriter w;
    if (!request) {
        rpc_write_error(w, request.error().id, request.error().error);
        return w.buffer;
    }
    // The result is inserted as raw JSON, so the quotes are added by hand. This works because no
    // accepted case below has a quote in its method or params.
    rpc_write_result(w, request->id, "\"" + request->method + "|" + request->params + "\"");
    return w.buffer;
}

TEST(RpcProtocol, RequestLinesParseOrGiveTheirProtocolError)
{
    struct Case {
        std::string_view line;
        std::string_view written;
    };
    // Code -32700 is for text that cannot be read as a JSON object, -32600 for a readable request
    // that breaks a rule. A syntax error answers with a null id even when an id came before it, as
    // in the line with an unclosed method. Ids must be whole numbers, strings or null: -3 is
    // accepted and 1.5 refused. Missing params are read as "{}".
    const Case cases[] = {
        {R"~([{"jsonrpc":"2.0","id":1,"method":"tools.list"}])~",
         R"~({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"the line is not a JSON object"}})~"},
        // An invalid request whose id was read gets its id back.
        {R"~({"id":7})~",
         R"~({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"the request has no `method` field"}})~"},
        {R"~({"params":{},"id":"s-1"})~",
         R"~({"jsonrpc":"2.0","id":"s-1","error":{"code":-32600,"message":"the request has no `method` field"}})~"},
        {R"~({"params":{}})~",
         R"~({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"the request has no `method` field"}})~"},
        {R"~({"id":1.5,"method":"tools.list"})~",
         R"~({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"id must be a number or a string"}})~"},
        {R"~({"id":true,"method":"tools.list"})~",
         R"~({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"id must be a number or a string"}})~"},
        {R"~({"id":nul,"method":"tools.list"})~",
         R"~({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"corrupted id"}})~"},
        // Escapes in the method and a string id are decoded, as Python's and Gson's encoders write them.
        {R"~({"id":"a\"b","method":"tools.list"})~", R"~({"jsonrpc":"2.0","id":"a\"b","result":"tools.list|{}"})~"},
        {R"~({"id":1,"method":"tools.\u006cist"})~", R"~({"jsonrpc":"2.0","id":1,"result":"tools.list|{}"})~"},
        {R"~({"id":"caf\u00e9-\u003d\u003c\u0026\u0027","method":"m"})~",
         R"~({"jsonrpc":"2.0","id":"café-=<&'","result":"m|{}"})~"},
        {R"~({"id":"\ud83d\ude00","method":"m"})~", R"~({"jsonrpc":"2.0","id":"😀","result":"m|{}"})~"},
        {R"~({"id":"\x","method":"m"})~", R"~({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"corrupted string"}})~"},
        {R"~({"id":1,"method":"tools.list)~",
         R"~({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"corrupted string"}})~"},
        {R"~({"id":1,"method":"a","params":"open)~",
         R"~({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"corrupted params"}})~"},
        {R"~({"id":1,"method":"a","other":[1,})~",
         R"~({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"corrupted JSON"}})~"},
        {R"~({"id":1,"method":"a" "x")~", R"~({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"corrupted JSON"}})~"},
        // Members given twice: the later one wins; params stay raw; trailing bytes are not read.
        {R"~({"id":1,"id":"x","method":"a","method":"b","params": [1, 2] } trailing)~",
         R"~({"jsonrpc":"2.0","id":"x","result":"b|[1, 2]"})~"},
        {R"~({"id":-3,"method":"session.reset"})~", R"~({"jsonrpc":"2.0","id":-3,"result":"session.reset|{}"})~"},
        {R"~({"id":null,"method":"m"})~", R"~({"jsonrpc":"2.0","id":null,"result":"m|{}"})~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parsed_or_error(c.line), c.written);
    }
    // Without an id the line is a notification. It parses successfully, and its kind Absent keeps
    // it apart from the explicit null id accepted above, which is answered.
    std::expected<RpcRequest, RpcRefusal> notification = rpc_parse_request(R"~({"method":"session.reset"})~");
    ASSERT_TRUE(notification);
    EXPECT_EQ(notification->id.kind, RpcId::Kind::Absent);
}

TEST(RpcProtocol, TheWriterShrinksAfterAHugeLine)
{
    json::JsonWriter w;
    // A result of over 2 MiB makes the buffer grow far beyond an ordinary line.
    rpc_write_result(w, RpcId::of_number(1), "\"" + std::string(2u << 20, 'a') + "\"");
    rpc_write_error(w, RpcId::of_string("s"), RpcError{RPC_REFUSED, "q\"\x01"});
    // The second line must replace the first, not follow it. The quote and the control byte 0x01
    // in the message are escaped, so the line stays valid JSON.
    EXPECT_EQ(w.buffer, R"~({"jsonrpc":"2.0","id":"s","error":{"code":-32000,"message":"q\"\u0001"}})~");
    // Clearing a string normally keeps its capacity, so the writer has to give the memory back
    // itself, or one huge line would hold it for as long as the writer lives.
    EXPECT_LE(w.buffer.capacity(), json::JSONW_TRIM_TO);
}

TEST(RpcProtocol, ParamStringLookUpsTellAbsentStringAndNotAString)
{
    using Kind = RpcParamString::Kind;
    struct Case {
        std::string_view params;
        Kind kind;
        std::string_view text;
    };
    // Null, an empty array, a missing key and a null value all count as absent, while a non-empty
    // array or a bare number is an error of type. For a key given twice the first value wins, the
    // opposite of the request's own members. A broken value before the key, such as "tru", gives
    // NotString and not Absent, so bad input is not taken for an omitted parameter.
    const Case cases[] = {
        {"null", Kind::Absent, ""},
        {"[]", Kind::Absent, ""},
        {" [ ] ", Kind::Absent, ""},
        {"[1]", Kind::NotString, ""},
        {"5", Kind::NotString, ""},
        {"{}", Kind::Absent, ""},
        {R"~({"mode":null})~", Kind::Absent, ""},
        {R"~({"mode":"a\u0062c"})~", Kind::String, "abc"},
        {R"~({"mode":5})~", Kind::NotString, ""},
        {R"~({"mode":"x","mode":5})~", Kind::String, "x"},
        {R"~({"other":[1,2],"mode":"y"})~", Kind::String, "y"},
        {R"~({"other":tru,"mode":"y"})~", Kind::NotString, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        const RpcParamString found = rpc_param_string(c.params, "mode");
        EXPECT_EQ(found.kind, c.kind);
        EXPECT_EQ(found.text, c.text);
    }
    // An empty string counts as given. The required form then folds absent and wrong type into one
    // result, nullopt, so a caller that must tell them apart needs rpc_param_string.
    EXPECT_EQ(rpc_param_required_string(R"~({"text":""})~", "text"), std::optional<std::string>(""));
    EXPECT_EQ(rpc_param_required_string(R"~({"text":5})~", "text"), std::nullopt);
    EXPECT_EQ(rpc_param_required_string("null", "text"), std::nullopt);
    EXPECT_EQ(rpc_param_required_string("[]", "text"), std::nullopt);
}

TEST(RpcProtocol, CountsAreThirtyTwoBitIntegers)
{
    // 4294967295 is the largest 32-bit value; one more is refused, not wrapped round to 0. Only
    // plain digits count: "1e3" is refused although it equals 1000, and so is a number in quotes.
    const std::pair<std::string_view, std::optional<uint32_t>> cases[] = {
        {"0", 0u}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt}, {"-1", std::nullopt},
        {"1.5", std::nullopt}, {"\"3\"", std::nullopt}, {"1e3", std::nullopt},
    };
    for (const auto& [text, count] : cases) {
        json::JsonReader reader(text);
        EXPECT_EQ(rpc_read_count(reader), count) << text;
    }
}

TEST(JsonPath, TheRawValueAtAPathOfKeys)
{
    const std::string_view text = R"~( {"a": {"b\u0031": [1, {"c":2}] , "x":1}, "a": 5, "s":"t"} )~";
    // The value comes back exactly as written, with its inner spaces but without the space that
    // follows it.
    EXPECT_EQ(json::json_raw_at_path(text, {"a", "b1"}), std::optional<std::string_view>(R"~([1, {"c":2}])~"));
    EXPECT_EQ(json::json_raw_at_path(text, {"a"}), std::optional<std::string_view>(R"~({"b\u0031": [1, {"c":2}] , "x":1})~"));
    EXPECT_EQ(json::json_raw_at_path(text, {"s"}), std::optional<std::string_view>(R"~("t")~"));
    // An empty path gives nothing, not the whole document.
    EXPECT_EQ(json::json_raw_at_path(text, {}), std::nullopt);
    // A path that goes on past a string finds nothing; so do a missing key, a document that breaks
    // off before the value, and a top-level array.
    EXPECT_EQ(json::json_raw_at_path(text, {"s", "t"}), std::nullopt);
    EXPECT_EQ(json::json_raw_at_path(text, {"missing"}), std::nullopt);
    EXPECT_EQ(json::json_raw_at_path(R"~({"a":{"b":)~", {"a", "b"}), std::nullopt);
    EXPECT_EQ(json::json_raw_at_path("[1]", {"a"}), std::nullopt);
}

} // namespace
} // namespace quarnel::rpc
