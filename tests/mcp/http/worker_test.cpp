// The HTTP transport: answer bodies read as messages, and the everything server over streamable
// HTTP with its session id.
#include "mcp/http/worker.h"

#include "mcp/client/protocol.h"
#include "mcp/client/start.h"
#include "tests/mcp/mcp_peers.h"

#include <gtest/gtest.h>

namespace quarnel::mcp {
namespace {

using namespace std::chrono_literals;

TEST(McpHttpBody, JsonAndServerSentEvents)
{
    using List = std::vector<std::string>;
    EXPECT_EQ(mcp_http_body_messages(R"( {"jsonrpc":"2.0","id":3,"result":{}} )"), (List{R"({"jsonrpc":"2.0","id":3,"result":{}})"}));
    EXPECT_EQ(mcp_http_body_messages("  \n"), List{});
    EXPECT_EQ(mcp_http_body_messages("event: message\ndata: {\"a\":1}\n\ndata: {\"b\":2}\r\n\r\n"),
              (List{"{\"a\":1}", "{\"b\":2}"}));
    EXPECT_EQ(mcp_http_body_messages("data: one\ndata: two\n\n"), (List{"one\ntwo"}));
    EXPECT_EQ(mcp_http_body_messages("data: {\"a\":1}"), List{});
    EXPECT_EQ(mcp_http_body_messages("data:x\n\ndata:  x\n\n: comment\nid: 4\n\n"), (List{"x", " x"}));
}

TEST(McpHttp, EverythingServerOverStreamableHttp)
{
    test::EverythingHttp server;
    McpServerSpec spec;
    spec.name = "everything";
    spec.url = server.url();
    McpResult<std::unique_ptr<McpConnection>> connection = mcp_connection_start(spec, {});
    ASSERT_TRUE(connection) << connection.error().display();
    McpResult<std::vector<McpToolRow>> tools = mcp_list_tools(**connection, mcp_deadline_merge({}, 60s));
    ASSERT_TRUE(tools) << tools.error().display();
    EXPECT_FALSE(tools->empty());
    McpResult<std::string> sum = mcp_request(**connection, "tools/call", R"({"name":"get-sum","arguments":{"a":2,"b":3}})",
                                             mcp_deadline_merge({}, 60s), std::nullopt);
    ASSERT_TRUE(sum) << sum.error().display();
    EXPECT_NE(sum->find("The sum of 2 and 3 is 5."), std::string::npos) << *sum;
}

TEST(McpHttp, ADeadServerAnswersEveryRequest)
{
    McpServerSpec spec;
    spec.name = "nobody";
    spec.url = "http://127.0.0.1:1/mcp";
    McpResult<std::unique_ptr<McpConnection>> connection = mcp_connection_start(spec, {});
    ASSERT_TRUE(connection);
    const std::optional<McpError> failed = mcp_initialize(**connection, mcp_deadline_merge({}, 60s));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind, McpErrorKind::Refused);
    EXPECT_TRUE(failed->detail.starts_with("HTTP: ")) << failed->detail;
}

} // namespace
} // namespace quarnel::mcp
