// The HTTP transport: answer bodies read as messages, and the everything server over streamable
// HTTP with its session id.
#include "mcp/http/worker.h"

#include "mcp/client/protocol.h"
#include "mcp/client/start.h"
#include "tests/mcp/mcp_peers.h"
#include "platform/child_process.h"
#include "platform/loopback_listener.h"
#include "platform/process_tree.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

#include <thread>

#include <gtest/gtest.h>

namespace quarnel::mcp {
namespace {

using namespace std::chrono_literals;

// One function reads both answer forms a server may send, a plain JSON body and an event stream,
// and turns each into a list of message texts. The texts are compared as strings, so the JSON
// inside is not judged here.
TEST(McpHttpBody, JsonAndServerSentEvents)
{
    using List = std::vector<std::string>;
    // The blanks around a plain JSON body are trimmed, so the message starts at its brace.
    EXPECT_EQ(mcp_http_body_messages(R"( {"jsonrpc":"2.0","id":3,"result":{}} )"), (List{R"({"jsonrpc":"2.0","id":3,"result":{}})"}));
    // A body of white space alone holds no message, which is an empty list and not one empty
    // string.
    EXPECT_EQ(mcp_http_body_messages("  \n"), List{});
    // A blank line ends an event. The first event here ends with bare line feeds and the second
    // with carriage returns too, and both forms must work within one body.
    EXPECT_EQ(mcp_http_body_messages("event: message\ndata: {\"a\":1}\n\ndata: {\"b\":2}\r\n\r\n"),
              (List{"{\"a\":1}", "{\"b\":2}"}));
    // Several data lines of one event make a single message, joined by a line feed.
    EXPECT_EQ(mcp_http_body_messages("data: one\ndata: two\n\n"), (List{"one\ntwo"}));
    // An event that no blank line has closed is incomplete and is dropped, even when its data
    // would read as whole JSON.
    EXPECT_EQ(mcp_http_body_messages("data: {\"a\":1}"), List{});
    // Just one space after the colon belongs to the syntax: two spaces leave " x". A comment line
    // or an event with an id but no data yields no message.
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

// The transport asks a client that is done to end its session: the real server hears the DELETE
// with the session id it gave.
TEST(McpHttp, TheEndOfAConnectionEndsTheServersSession)
{
    // Declared outside the inner block, so the server outlives the connection and can still log
    // how the session ended.
    test::EverythingHttp server;
    McpServerSpec spec;
    spec.name = "everything";
    spec.url = server.url();
    {
        // Leaving this block destroys the connection, and that is what sends the request to end
        // the session. The list call before it makes sure a session exists by then.
        McpResult<std::unique_ptr<McpConnection>> connection = mcp_connection_start(spec, {});
        ASSERT_TRUE(connection) << connection.error().display();
        McpResult<std::vector<McpToolRow>> tools = mcp_list_tools(**connection, mcp_deadline_merge({}, 60s));
        ASSERT_TRUE(tools) << tools.error().display();
    }
    // The server handles the end of the session in its own process, so the test waits up to 10 s
    // for the line. The returned text also holds what was logged before it, including the line
    // that gave the id.
    const std::string logged = server.logged_until("Received session termination request", 10000);
    const size_t given = logged.find("Session initialized with ID: ");
    ASSERT_NE(given, std::string::npos) << logged;
    // 29 is the length of "Session initialized with ID: ", so the id runs from just behind that
    // text up to the end of its line.
    const std::string id = logged.substr(given + 29, logged.find('\n', given) - given - 29);
    EXPECT_NE(logged.find("Received session termination request for session " + id), std::string::npos) << logged;
}

TEST(McpHttp, ADeadServerAnswersEveryRequestNamingItself)
{
    McpServerSpec spec;
    spec.name = "nobody";
    // Nothing is expected to listen on port 1 of the loopback address, so connecting is turned
    // down without leaving the machine.
    spec.url = "http://127.0.0.1:1/mcp";
    // The variable named here is given a value before the connection starts, so a missing token
    // cannot be the reason for the failure below.
    spec.token_env = "QUARNEL_TEST_MCP_TOKEN";
    ::setenv("QUARNEL_TEST_MCP_TOKEN", "t-1", 1);
    McpResult<std::unique_ptr<McpConnection>> connection = mcp_connection_start(spec, {});
    // Starting succeeds although nobody answers: the address is first tried when a request goes
    // out, so the failure shows in mcp_initialize.
    ASSERT_TRUE(connection);
    const std::optional<McpError> failed = mcp_initialize(**connection, mcp_deadline_merge({}, 60s));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind, McpErrorKind::Refused);
    EXPECT_TRUE(failed->detail.starts_with("HTTP: server `nobody` at http://127.0.0.1:1/mcp cannot be reached: "))
        << failed->detail;
    // The transport is shared with the calls to the model's provider, and its wording for those
    // must not leak into a message about an MCP server.
    EXPECT_EQ(failed->detail.find("provider"), std::string::npos) << failed->detail;
}

// An MCP server's refusals name the server and its own setting, never the model provider's sign-in.
TEST(McpHttp, FailuresNameTheServerAndItsSetting)
{
    using ai::http::TransportError;
    // The four specs differ just in where the credentials come from. Each copy clears token_env
    // before it sets its own source, since the advice in the text depends on which one is set.
    McpServerSpec with_env;
    with_env.name = "tracker";
    with_env.url = "https://mcp.example/mcp";
    with_env.token_env = "TRACKER_TOKEN";
    McpServerSpec with_file = with_env;
    with_file.token_env.clear();
    with_file.token_file = "~/.tracker.json";
    McpServerSpec with_header = with_env;
    with_header.token_env.clear();
    with_header.headers = {"x-api-key: k"};
    McpServerSpec bare = with_env;
    bare.token_env.clear();
    // The spec is held by pointer, so the specs above must stay alive until the loop is done.
    struct Case {
        const McpServerSpec* spec;
        TransportError error;
        std::string text;
    };
    // The escaped bytes E2 80 94 are a dash in UTF-8. An empty body leaves out the colon and the
    // text after the status. In the fourth case each escape byte of the server's text becomes a
    // space, which gives two spaces after "401:" and keeps terminal codes from reaching the
    // screen. A 404 points at the url, a 500 gets no advice, and a network error has no status to
    // show.
    const Case cases[] = {
        {&with_env, TransportError::http_status(401, "bad token"),
         "server `tracker` answered 401: bad token \xE2\x80\x94 it did not accept its credentials: check its "
         "`token_env` `TRACKER_TOKEN` in mcp.toml"},
        {&with_file, TransportError::http_status(403, ""),
         "server `tracker` answered 403 \xE2\x80\x94 it did not accept its credentials: check its `token_file` in mcp.toml"},
        {&with_header, TransportError::http_status(401, ""),
         "server `tracker` answered 401 \xE2\x80\x94 it did not accept its credentials: check its `header` in mcp.toml"},
        {&bare, TransportError::http_status(401, "\x1b[31mno\x1b[0m"),
         "server `tracker` answered 401:  [31mno [0m \xE2\x80\x94 it asks for credentials: give it `token_env`, "
         "`token_file` or `header` in mcp.toml"},
        {&bare, TransportError::http_status(404, "Not Found"),
         "server `tracker` answered 404: Not Found \xE2\x80\x94 check its `url` in mcp.toml (https://mcp.example/mcp)"},
        {&bare, TransportError::http_status(500, "oops"), "server `tracker` answered 500: oops"},
        {&bare, TransportError::network("connection refused"),
         "server `tracker` at https://mcp.example/mcp cannot be reached: connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mcp_http_failure_text(c.error, mcp_http_peer_of(*c.spec)), c.text);
    }
}

} // namespace
} // namespace quarnel::mcp

namespace quarnel::mcp {
namespace {

using namespace std::chrono_literals;

// The scripted HTTP peer on one kept-alive connection: a session id handed out, then a 404.
TEST(McpHttp, A404ForgetsTheSessionId)
{
    quarnel::test::TempDir dir;
    uint16_t port = 0;
    {
        // Port 0 lets the system choose a free port. The listener closes at the end of this block,
        // because the scripted peer has to bind the same port itself.
        Result<platform::LoopbackListener> probe = platform::LoopbackListener::open(platform::AddressFamily::V4, 0);
        ASSERT_TRUE(probe);
        port = probe->local_port().value_or(0);
    }
    // A reply as the script's JSON string holds it.
    const auto reply = [](int status, const std::string& extra, const std::string& body) {
        // The content length counts the raw body, before the escaping below: "gone" gives 4. On a
        // kept-alive connection this length is what tells the client where one reply ends and the
        // next begins.
        const std::string text = "HTTP/1.1 " + std::to_string(status) +
                                 (status == 200 ? " OK" : status == 202 ? " Accepted" : " Not Found") +
                                 "\r\ncontent-type: application/json\r\n" + extra +
                                 "content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        std::string escaped;
        // The reply is placed inside a JSON string, so line ends, quotes and backslashes must be
        // escaped. A carriage return, for one, becomes a backslash and an r.
        for (const char c : text) {
            if (c == '\r')
                escaped += "\\r";
            else if (c == '\n')
                escaped += "\\n";
            else if (c == '"' || c == '\\')
                escaped += std::string("\\") + c;
            else
                escaped += c;
        }
        return escaped;
    };
    // The id 1 has to be that of the connection's first request, or the answer would match nothing
    // that is waiting.
    const std::string init = R"({"jsonrpc":"2.0","id":1,"result":{}})";
    // One connection with four replies in order: 200 with the session id for initialize, 202 for
    // the notification that completes the handshake, 404 for tools/list, and 202 for the last
    // notification.
    const std::string script = "{\"connections\": [[{\"reply\": \"" + reply(200, "mcp-session-id: s-42\r\n", init) +
                               "\"}, {\"reply\": \"" + reply(202, "", "") + "\"}, {\"reply\": \"" + reply(404, "", "gone") +
                               "\"}, {\"reply\": \"" + reply(202, "", "") + "\"}]]}";
    std::FILE* f = std::fopen((dir / "script.json").c_str(), "wb");
    std::fwrite(script.data(), 1, script.size(), f);
    // Closed before the peer is spawned, so that it finds the whole script on disk.
    std::fclose(f);
    platform::SpawnRequest request;
    request.program = "/usr/bin/python3";
    request.args = {QUARNEL_SOURCE_DIR "/tests/peers/http_script_peer.py", std::to_string(port), (dir / "script.json").string(),
                    (dir / "log.jsonl").string()};
    request.env = platform::process_environment();
    Result<platform::ChildProcess> peer = platform::spawn_child_piped(request);
    ASSERT_TRUE(peer);
    platform::assign_process_to_kill_job(peer->pid);
    char buffer[64];
    Result<std::optional<size_t>> ready = platform::read_pipe_within(peer->stdout_pipe.get(), buffer, 20000);
    // The peer writes to its output once it is ready. The three checks rule out a failed read, 20
    // s of silence, and a pipe that closed without a byte.
    ASSERT_TRUE(ready && *ready && **ready > 0);

    McpServerSpec spec;
    spec.name = "scripted";
    spec.url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    {
        McpResult<std::unique_ptr<McpConnection>> connection = mcp_connection_start(spec, {});
        ASSERT_TRUE(connection);
        // An empty optional means success here. The call uses up the first two replies of the
        // script.
        ASSERT_FALSE(mcp_initialize(**connection, mcp_deadline_merge({}, 30s)));
        McpResult<std::string> gone = mcp_request(**connection, "tools/list", "{}", mcp_deadline_merge({}, 30s), std::nullopt);
        ASSERT_FALSE(gone);
        EXPECT_EQ(gone.error().kind, McpErrorKind::Refused);
        EXPECT_TRUE(gone.error().detail.starts_with("HTTP: ")) << gone.error().detail;
        // Success means that the notification was accepted for sending, so the log may not show it
        // yet and has to be polled.
        EXPECT_FALSE(mcp_notify(**connection, "notifications/x", "{}"));
        // The worker posts in order; the notification's exchange ends before the log is read.
        const auto until = std::chrono::steady_clock::now() + 20s;
        std::string log;
        while (std::chrono::steady_clock::now() < until) {
            log = quarnel::test::read_file(dir / "log.jsonl");
            size_t requests = 0;
            // Counts the quoted word "request" in the log, one for each request the peer has
            // recorded.
            for (size_t at = log.find("\"request\""); at != std::string::npos; at = log.find("\"request\"", at + 1))
                ++requests;
            if (requests >= 4)
                break;
            std::this_thread::sleep_for(20ms);
        }
        std::vector<std::string> lines;
        for (size_t from = 0; from < log.size();) {
            const size_t end = log.find('\n', from);
            const std::string line = log.substr(from, end == std::string::npos ? std::string::npos : end - from);
            // Requests with another method may stand in the log too, so the four expected ones are
            // picked by POST.
            if (line.find("POST") != std::string::npos)
                lines.push_back(line);
            from = end == std::string::npos ? log.size() : end + 1;
        }
        ASSERT_EQ(lines.size(), 4u) << log;
        // No session exists when initialize is sent. The next two requests carry s-42, and the one
        // after the 404 carries no session header at all.
        EXPECT_EQ(lines[0].find("mcp-session-id"), std::string::npos);
        EXPECT_NE(lines[1].find("s-42"), std::string::npos) << lines[1];
        EXPECT_NE(lines[2].find("s-42"), std::string::npos) << lines[2];
        EXPECT_EQ(lines[3].find("mcp-session-id"), std::string::npos) << lines[3];
    }
    // The connection is gone by now, so its end still met a living peer.
    platform::kill_child_tree_and_wait(*peer);
}

} // namespace
} // namespace quarnel::mcp
