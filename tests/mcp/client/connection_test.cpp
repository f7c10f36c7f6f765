// The client over real children: the everything server on stdio, and the scripted server for
// what the real ones never do.
#include "mcp/client/protocol.h"
#include "mcp/client/start.h"
#include "mcp/client/stdio.h"
#include "platform/process_tree.h"

#include "tests/mcp/mcp_peers.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quarnel::mcp {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<McpConnection> started(const McpServerSpec& spec)
{
    McpResult<std::unique_ptr<McpConnection>> connection = mcp_connection_start(spec, {});
    EXPECT_TRUE(connection) << (connection ? "" : connection.error().display());
    return connection ? std::move(*connection) : nullptr;
}

McpStopToken within(std::chrono::seconds limit) { return mcp_deadline_merge({}, limit); }

TEST(McpStdio, EverythingServerListsAndCallsItsTools)
{
    std::unique_ptr<McpConnection> connection = started(test::everything_stdio_spec());
    ASSERT_TRUE(connection);
    McpResult<std::vector<McpToolRow>> tools = mcp_list_tools(*connection, within(60s));
    ASSERT_TRUE(tools) << tools.error().display();
    EXPECT_TRUE(connection->initialized);
    EXPECT_EQ(connection->next_id, 3u); // initialize was 1, tools/list 2
    const auto sum = std::find_if(tools->begin(), tools->end(), [](const McpToolRow& t) { return t.name == "get-sum"; });
    ASSERT_NE(sum, tools->end());
    EXPECT_EQ(sum->description, "Returns the sum of two numbers");
    EXPECT_NE(sum->input_schema.find("\"a\""), std::string::npos);

    McpResult<std::string> result = mcp_request(*connection, "tools/call", R"({"name":"get-sum","arguments":{"a":1,"b":2}})",
                                                within(60s), std::nullopt);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_NE(result->find("The sum of 1 and 2 is 3."), std::string::npos) << *result;
    // A second listing comes from the cache: no request is sent.
    ASSERT_TRUE(mcp_list_tools(*connection, within(60s)));
    EXPECT_EQ(connection->next_id, 4u);
}

TEST(McpStdio, TheChildInheritsNoProviderKey)
{
    McpServerSpec spec = test::everything_stdio_spec();
    std::unique_ptr<McpConnection> connection;
    {
        ::setenv("ANTHROPIC_API_KEY", "sk-never-seen", 1);
        connection = started(spec);
        ::unsetenv("ANTHROPIC_API_KEY");
    }
    ASSERT_TRUE(connection);
    ASSERT_FALSE(mcp_initialize(*connection, within(60s)));
    McpResult<std::string> env = mcp_request(*connection, "tools/call", R"({"name":"get-env","arguments":{}})", within(60s),
                                             std::nullopt);
    ASSERT_TRUE(env) << env.error().display();
    EXPECT_EQ(env->find("sk-never-seen"), std::string::npos);
    EXPECT_NE(env->find("PATH"), std::string::npos);
}

TEST(McpStdio, ServerRequestsAreAnsweredAndStrangeIdsIgnored)
{
    quarnel::test::TempDir dir;
    const std::string log = (dir / "log").string();
    ::setenv("FAKE_LOG", log.c_str(), 1);
    std::unique_ptr<McpConnection> connection = started(test::fake_spec("ping-first"));
    ::unsetenv("FAKE_LOG");
    ASSERT_TRUE(connection);
    ASSERT_FALSE(mcp_initialize(*connection, within(30s)));
    ASSERT_TRUE(mcp_list_tools(*connection, within(30s)));
    const std::string sent = quarnel::test::read_file(log);
    EXPECT_NE(sent.find(R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"not supported by this client"}})"),
              std::string::npos)
        << sent;
    EXPECT_NE(sent.find(R"({"jsonrpc":"2.0","id":6,"result":{}})"), std::string::npos) << sent;
    EXPECT_EQ(sent.find(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"quarnel","version":")"),
              0u)
        << sent;
    EXPECT_NE(sent.find(R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})"), std::string::npos);
}

TEST(McpStdio, AnswersAreReadByTheirShape)
{
    std::unique_ptr<McpConnection> connection = started(test::fake_spec("plain"));
    ASSERT_TRUE(connection);
    ASSERT_FALSE(mcp_initialize(*connection, within(30s)));
    const auto call = [&](const char* name) {
        return mcp_request(*connection, "tools/call", std::string(R"({"name":")") + name + R"(","arguments":{}})",
                           within(30s), std::nullopt);
    };
    EXPECT_EQ(call("both").error(), mcp_error(McpErrorKind::Refused, R"({"code":1})"));
    EXPECT_EQ(call("neither"), "{}");
    EXPECT_EQ(call("bad-message").error(), mcp_error(McpErrorKind::Refused, "bad"));
    const McpError garbled = call("garbled").error();
    EXPECT_EQ(garbled.kind, McpErrorKind::Unintelligible);
    const std::string head = R"({"jsonrpc":"2.0","id":5,"result":)";
    EXPECT_EQ(garbled.detail, head + std::string(200 - head.size(), 'y') + "… (1033 bytes)");
}

TEST(McpStdio, ATimeOutAndAStopEndTheWait)
{
    std::unique_ptr<McpConnection> connection = started(test::fake_spec("plain"));
    ASSERT_TRUE(connection);
    ASSERT_FALSE(mcp_initialize(*connection, within(30s)));
    McpResult<std::string> late =
        mcp_request(*connection, "tools/call", R"({"name":"hang","arguments":{}})", {}, std::chrono::milliseconds(300));
    EXPECT_EQ(late.error().display(), "the server did not answer: no answer to `tools/call` within 0.3 s");
    McpStopToken stop;
    stop.stopped = [] { return true; };
    McpResult<std::string> stopped = mcp_request(*connection, "tools/call", R"({"name":"hang","arguments":{}})", stop,
                                                 std::nullopt);
    EXPECT_EQ(stopped.error().display(), "the call was interrupted");
    EXPECT_EQ(mcp_timeout_text(30s), "30 s");
    EXPECT_EQ(mcp_timeout_text(2500ms), "2.5 s");
}

TEST(McpStdio, ABrokenLinkSaysWhy)
{
    {
        std::unique_ptr<McpConnection> connection = started(test::fake_spec("stderr-exit"));
        ASSERT_TRUE(connection);
        const std::optional<McpError> failed = mcp_initialize(*connection, within(30s));
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->display(), "the link to the server broke: no answer to `initialize` ever came: the server "
                                     "ended (exit code: 2); it said: line 3 / line 4 / line 5");
    }
    {
        std::unique_ptr<McpConnection> connection = started(test::fake_spec("plain"));
        ASSERT_TRUE(connection);
        ASSERT_FALSE(mcp_initialize(*connection, within(30s)));
        McpResult<std::string> died =
            mcp_request(*connection, "tools/call", R"({"name":"die","arguments":{}})", within(30s), std::nullopt);
        EXPECT_EQ(died.error().display(), "the link to the server broke: no answer to `tools/call` ever came: the server "
                                          "ended (exit code: 1); it said: Error: missing API key");
    }
    {
        std::unique_ptr<McpConnection> connection = started(test::fake_spec("plain"));
        ASSERT_TRUE(connection);
        ASSERT_FALSE(mcp_initialize(*connection, within(30s)));
        McpResult<std::string> last = mcp_request(*connection, "tools/call", R"({"name":"no-final-newline","arguments":{}})",
                                                  within(30s), std::nullopt);
        ASSERT_TRUE(last) << last.error().display();
        EXPECT_NE(last->find("last"), std::string::npos);
    }
}

// What a person sees when a server ends at start: the line that names the error as well as the
// last lines of its error output (node's stack trace ends in its version, far from the cause).
TEST(McpStdio, AServerEndingAtStartShowsTheLineThatNamesItsError)
{
    McpServerSpec spec;
    spec.name = "missing";
    spec.command = test::node_program();
    spec.args = {"/nonexistent/quarnel-mcp/index.js"};
    std::unique_ptr<McpConnection> connection = started(spec);
    ASSERT_TRUE(connection);
    const std::optional<McpError> failed = mcp_initialize(*connection, within(30s));
    ASSERT_TRUE(failed);
    const size_t said = failed->detail.find("; it said: Error: Cannot find module '/nonexistent/quarnel-mcp/index.js' / … / ");
    EXPECT_NE(said, std::string::npos) << failed->detail;
    EXPECT_NE(failed->detail.find("Node.js v", said), std::string::npos) << failed->detail;

    EXPECT_EQ(mcp_first_error_line("node:internal/modules/cjs/loader:1228\n  throw err;\n\nError: Cannot find module 'x'\n"),
              "Error: Cannot find module 'x'");
    EXPECT_EQ(mcp_first_error_line("Traceback:\nModuleNotFoundError: No module named 'mcp'\n"),
              "ModuleNotFoundError: No module named 'mcp'");
    EXPECT_EQ(mcp_first_error_line("all fine\nan error still being writ"), std::nullopt);
}

// A server that writes only other text is named by its first line when no answer comes.
TEST(McpStdio, NoAnswerNamesWhatTheServerWroteInstead)
{
    std::unique_ptr<McpConnection> connection = started(test::fake_spec("banner-only"));
    ASSERT_TRUE(connection);
    connection->start_timeout = 500ms;
    const std::optional<McpError> failed = mcp_initialize(*connection, within(30s));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->display(), "the server did not answer: no answer to `initialize` within 0.5 s; what it wrote is no "
                                 "JSON-RPC, its first line: Streamable HTTP server listening on port 3001");
    // One that wrote a banner and then answered is not named by it.
    std::unique_ptr<McpConnection> chatty = started(test::fake_spec("banner"));
    ASSERT_TRUE(chatty);
    ASSERT_FALSE(mcp_initialize(*chatty, within(30s)));
    McpResult<std::string> late = mcp_request(*chatty, "tools/call", R"({"name":"hang","arguments":{}})", within(30s), 300ms);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().detail, "no answer to `tools/call` within 0.3 s");
}

TEST(McpStdio, KilledServerReadsAsKilledBySignal)
{
    std::unique_ptr<McpConnection> connection = started(test::fake_spec("plain"));
    ASSERT_TRUE(connection);
    ASSERT_FALSE(mcp_initialize(*connection, within(30s)));
    const std::shared_ptr<McpChildSlot> child = mcp_connection_child(*connection);
    uint32_t pid = 0;
    {
        const std::lock_guard hold(child->lock);
        pid = *child->pid;
    }
    platform::kill_process(pid);
    McpResult<std::string> gone =
        mcp_request(*connection, "tools/call", R"({"name":"hang","arguments":{}})", within(30s), std::nullopt);
    ASSERT_FALSE(gone);
    EXPECT_NE(gone.error().detail.find("the server ended (killed by signal 9)"), std::string::npos) << gone.error().detail;
    mcp_put_down_children({child});
    auto& stdio = std::get<McpStdioTransport>(connection->transport);
    EXPECT_EQ(mcp_link_failure_reason(stdio), "the server was put down");
}

TEST(McpStdio, LongLinesAndUnreadInputBreakTheLink)
{
    {
        std::unique_ptr<McpConnection> connection = started(test::fake_spec("huge-line"));
        ASSERT_TRUE(connection);
        const std::optional<McpError> failed = mcp_initialize(*connection, within(30s));
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->kind, McpErrorKind::LinkBroke);
        EXPECT_NE(failed->detail.find("it said: a line of stdout past 8 MiB"), std::string::npos) << failed->detail;
    }
    {
        std::unique_ptr<McpConnection> connection = started(test::fake_spec("no-read"));
        ASSERT_TRUE(connection);
        const std::string big(20u << 20, 'x');
        EXPECT_FALSE(mcp_send(*connection, big)); // alone, any size is taken
        std::optional<McpError> refused;
        for (int i = 0; i < 4 && !refused; ++i)
            refused = mcp_send(*connection, std::string(1u << 20, 'y'));
        ASSERT_TRUE(refused);
        EXPECT_TRUE(refused->detail.starts_with("the server does not read its input: ")) << refused->detail;
        EXPECT_TRUE(refused->detail.ends_with(" bytes are waiting"));
    }
}

TEST(McpStdio, TheStderrTailKeepsItsEnd)
{
    std::string tail(5000, 'e');
    mcp_stderr_tail_cut(tail);
    EXPECT_EQ(tail, std::string(2048, 'e'));
    std::string lines = std::string(3000, 'a') + "\n" + std::string(2000, 'b');
    mcp_stderr_tail_cut(lines);
    EXPECT_EQ(lines, std::string(2000, 'b'));
}

TEST(McpStart, TokensAndHeaders)
{
    quarnel::test::TempDir dir;
    McpServerSpec spec;
    spec.name = "a";
    spec.url = "https://h/mcp";
    spec.token_env = "QUARNEL_TEST_UNSET_TOKEN";
    EXPECT_EQ(mcp_token_read(spec).error(), "`QUARNEL_TEST_UNSET_TOKEN` holds no token: set it in the environment quarnel starts in");
    spec.token_env.clear();
    const auto file_says = [&](const std::string& text) {
        std::FILE* f = std::fopen((dir / "token").c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        spec.token_file = (dir / "token").string();
        return mcp_token_read(spec);
    };
    EXPECT_EQ(file_says(R"({"token":""})").error(), "`token_file`'s `token` holds no token");
    EXPECT_EQ(file_says(R"({"other":1})").error(), "`token_file` is JSON with no string field `token`");
    EXPECT_EQ(file_says("one\ntwo\n").error(), "`token_file` holds a line break, not a token");
    EXPECT_EQ(file_says("  tok  \n").value(), "tok");
    EXPECT_EQ(file_says(R"( {"a":[1],"token":"j\u0041"} )").value(), "jA");
    EXPECT_EQ(file_says("\xff").error(), "`token_file` is not text");
    // An editor's byte order mark is no part of the token, nor hides the JSON form.
    EXPECT_EQ(file_says("\xEF\xBB\xBFtok\r\n").value(), "tok");
    EXPECT_EQ(file_says("\xEF\xBB\xBF{\"token\":\"jA\"}\r\n").value(), "jA");

    spec.headers = {"X-A: 1: 2", "X-B:", "X-Origin: repo={git_origin}", "Nothing"};
    EXPECT_EQ(mcp_request_headers(spec, "t", std::nullopt),
              (ai::http::HeaderList{{"accept", "application/json, text/event-stream"},
                                    {"authorization", "Bearer t"},
                                    {"X-A", "1: 2"},
                                    {"X-B", ""}}));
    EXPECT_EQ(mcp_request_headers(spec, std::nullopt, "https://h/r").back(),
              (std::pair<std::string, std::string>{"X-Origin", "repo=https://h/r"}));

    McpServerSpec missing;
    missing.name = "m";
    missing.command = "quarnel-no-such-program";
    McpResult<std::unique_ptr<McpConnection>> failed = mcp_connection_start(missing, {});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().display().starts_with("the server did not start: quarnel-no-such-program: "))
        << failed.error().display();
}

} // namespace
} // namespace quarnel::mcp
