// The person's MCP servers reached through the built program: `quarnel -p` against the scripted
// provider, the model calling `mcp_tools` and `mcp_call`, mcp.toml naming npm's everything server
// on stdio (through a wrapper that keeps what it reads) and over HTTP (behind a logging proxy).
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/read_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using quarnel::test::OneshotProvider;
using quarnel::test::ProgramOutput;

const fs::path EVERYTHING = fs::path(QUARNEL_SOURCE_DIR) / "tests/peers/sdk/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
const std::string PROXY = QUARNEL_SOURCE_DIR "/tests/cli/oneshot/mcp_http_proxy.py";

std::string mcp_node()
{
    const ProgramOutput found = quarnel::test::oneshot_python("import shutil; print(shutil.which('node') or '')", "");
    std::string node = found.out.substr(0, found.out.find('\n'));
    EXPECT_FALSE(node.empty()) << "node is not on PATH: scripts/setup-deps.sh --tests installs it";
    EXPECT_TRUE(fs::exists(EVERYTHING)) << "run scripts/setup-deps.sh --tests";
    return node;
}

struct McpHome : quarnel::test::OneshotHome {
    McpHome() : OneshotHome(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-mcp-key"}}, {}, true}) {}

    void mcp_toml(const std::string& text) const
    {
        fs::create_directories(dir / "config/quarnel");
        quarnel::test::oneshot_write_file(dir / "config/quarnel/mcp.toml", text);
    }
    ProgramOutput run(const OneshotProvider& provider, const std::map<std::string, std::string>& extra = {}) const
    {
        std::map<std::string, std::string> env = {{"QUARNEL_PERMISSION", "yolo"}};
        env.insert(extra.begin(), extra.end());
        return quarnel({"-p", "use the servers", "--model", "test-model@openai", "--url",
                        provider.url("/v1/chat/completions")},
                       env);
    }
};

// An mcp.toml an editor saved with a byte order mark and CR LF line ends describes its servers:
// the run names them to the model and says nothing of a field outside a section.
TEST(OneshotMcp, AFileSavedWithAByteOrderMarkKeepsItsServers)
{
    McpHome home;
    home.mcp_toml("\xEF\xBB\xBF[[server]]\r\nname = marked\r\nsummary = saved by an editor\r\ncommand = /bin/true\r\n");
    OneshotProvider provider("chat", R"([{"text":"Done"}])");
    const ProgramOutput run = home.run(provider);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Done\n");
    EXPECT_EQ(run.err.find("no MCP servers this session"), std::string::npos) << run.err;
    EXPECT_EQ(quarnel::test::oneshot_python_reads(
                  provider.log(), "'- marked: saved by an editor' in lines[0]['body']['messages'][0]['content']"),
              "True\n");
}

// The tool result of request `index` (its last message), as the provider got it.
std::string mcp_tool_result(const OneshotProvider& provider, int index)
{
    std::string text = quarnel::test::oneshot_python_reads(
        provider.log(), "lines[" + std::to_string(index) + "]['body']['messages'][-1]['content']");
    if (text.ends_with('\n'))
        text.pop_back();
    return text;
}

TEST(OneshotMcp, StdioServerAnswersTheModelsCalls)
{
    McpHome home;
    const std::string node = mcp_node();
    const fs::path wrapper = home.dir / "everything.sh";
    const fs::path seen = home.dir / "stdin.log";
    quarnel::test::oneshot_write_file(wrapper, "#!/bin/sh\ntee '" + seen.string() + "' | exec '" + node + "' '" +
                                                   EVERYTHING.string() + "' stdio\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    home.mcp_toml("[[server]]\nname = everything\nsummary = the test server\ncommand = " + wrapper.string() + "\n");
    OneshotProvider provider(
        "chat", R"([{"tool":"mcp_tools","args":{"server":"everything","filter":"get-sum"}},
                    {"tool":"mcp_call","args":{"server":"everything","tool":"get-sum","args":{"a":"1","b":"2"}}},
                    {"tool":"mcp_call","args":{"server":"everything","tool":"get-env"}},
                    {"tool":"mcp_call","args":{"server":"nowhere","tool":"x"}},
                    {"tool":"mcp_call","args":{"server":"everything","tool":"get-sum","arguments":{"a":"1","b":"2"}}},
                    {"text":"Done"}])");
    const ProgramOutput run = home.run(provider);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Done\n");

    // The system prompt names the server; the model is offered the two tools.
    const std::string first = quarnel::test::oneshot_python_reads(
        provider.log(), "('- everything: the test server' in lines[0]['body']['messages'][0]['content'], "
                        "[t['function']['name'] for t in lines[0]['body']['tools'] if t['function']['name'].startswith('mcp')])");
    EXPECT_EQ(first, "(True, ['mcp_tools', 'mcp_call'])\n");
    EXPECT_TRUE(mcp_tool_result(provider, 1).starts_with("get-sum — Returns the sum of two numbers\n{"))
        << mcp_tool_result(provider, 1);
    EXPECT_EQ(mcp_tool_result(provider, 2), "The sum of 1 and 2 is 3.");
    const std::string env = mcp_tool_result(provider, 3);
    EXPECT_NE(env.find("PATH"), std::string::npos) << env;
    EXPECT_EQ(env.find("sk-test-mcp-key"), std::string::npos) << env;
    EXPECT_EQ(mcp_tool_result(provider, 4), "no server `nowhere`; the known ones are: everything");
    // Arguments under another name are refused, the member named, rather than sent without them.
    EXPECT_EQ(mcp_tool_result(provider, 5), "mcp_call takes server, tool and args; `arguments` is none of them "
                                            "\u2014 the tool's own arguments go in `args`");

    const std::string version = home.quarnel({"--version"}).out;
    const std::string read = quarnel::test::read_file(seen);
    const std::string line = read.substr(0, read.find('\n'));
    const std::string head = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05",)"
                             R"("capabilities":{},"clientInfo":{"name":"quarnel","version":")";
    ASSERT_TRUE(line.starts_with(head) && line.ends_with(R"("}}})")) << line;
    // The version is the one `--version` prints.
    const std::string own = line.substr(head.size(), line.size() - head.size() - 4);
    EXPECT_FALSE(own.empty());
    EXPECT_NE(version.find(own), std::string::npos) << version << line;
}

// The session's extensions answer as one: in one message, the MCP calls on both sides of a built-in
// `read` and of a name nobody serves each get their own answer, in the calls' order.
TEST(OneshotMcp, CallsOfOneMessageAroundOtherToolsAreAnsweredInTheirPlaces)
{
    McpHome home;
    const std::string node = mcp_node();
    home.mcp_toml("[[server]]\nname = everything\ncommand = " + node + "\nargs = " + EVERYTHING.string() + " stdio\n");
    quarnel::test::oneshot_write_file(home.dir / "work/notes.txt", "the notes\n");
    OneshotProvider provider(
        "chat", R"([{"tool":"mcp_call","args":{"server":"everything","tool":"get-sum","args":{"a":"1","b":"2"}},
                     "more":[{"tool":"mcp_call","args":{"server":"everything","tool":"get-sum","args":{"a":"3","b":"4"}}},
                             {"tool":"read","args":{"path":"notes.txt"}},
                             {"tool":"frobnicate","args":{}},
                             {"tool":"mcp_call","args":{"server":"everything","tool":"get-sum","args":{"a":"5","b":"6"}}}]},
                    {"text":"Done"}])");
    const ProgramOutput run = home.run(provider);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Done\n");
    const std::string results = quarnel::test::oneshot_python_reads(
        provider.log(), "''.join(m['tool_call_id'] + ' ' + m['content'].split(chr(10))[0] + chr(10) "
                        "for m in lines[1]['body']['messages'] if m['role'] == 'tool'), end=''");
    EXPECT_EQ(results, "call_1 The sum of 1 and 2 is 3.\n"
                       "call_2 The sum of 3 and 4 is 7.\n"
                       "call_3 the notes\n"
                       "call_4 there is no tool `frobnicate`; available: read, write, edit, grep, find, bash, todo\n"
                       "call_5 The sum of 5 and 6 is 11.\n");
}

class McpProxy {
public:
    McpProxy()
    {
        m_pid = quarnel::test::oneshot_spawn({quarnel::test::python3_path(), PROXY, mcp_node(), EVERYTHING.string(),
                                              (m_dir / "port").string(), (m_dir / "log").string(), "60"},
                                             m_dir / "out", m_dir / "err", {"PATH=/usr/bin:/bin"});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(m_dir / "port") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m_port = quarnel::test::read_file(m_dir / "port");
        EXPECT_FALSE(m_port.empty()) << quarnel::test::read_file(m_dir / "err");
    }
    ~McpProxy()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            (void)quarnel::test::oneshot_wait(m_pid, std::chrono::seconds(10));
        }
    }
    std::string url() const { return "http://127.0.0.1:" + m_port + "/mcp"; }
    std::string log() const { return quarnel::test::read_file(m_dir / "log"); }

private:
    quarnel::test::TempDir m_dir;
    pid_t m_pid = -1;
    std::string m_port;
};

// The run's tool output budget is the MCP budget too: the everything server's listing no longer
// fits 2 KiB and comes compact, its long answer is cut with the note.
// The array form of `args` that other tools read is two literal words here (the file has no
// arrays): node then cannot find the module, and the model reads the line that says so, not only
// the tail of node's stack trace.
TEST(OneshotMcp, AServerEndingAtStartIsReportedByTheLineThatNamesItsError)
{
    McpHome home;
    const std::string node = mcp_node();
    home.mcp_toml("[[server]]\nname = everything\ncommand = " + node + "\nargs = [\"" + EVERYTHING.string() +
                  "\", \"stdio\"]\n");
    OneshotProvider provider("chat", R"([{"tool":"mcp_call","args":{"server":"everything","tool":"echo","args":{"message":"hi"}}},
                                          {"text":"Done"}])");
    const ProgramOutput run = home.run(provider);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string result = mcp_tool_result(provider, 1);
    EXPECT_NE(result.find("; it said: Error: Cannot find module '"), std::string::npos) << result;
    EXPECT_NE(result.find("/[\"" + EVERYTHING.string() + "\",' / … / "), std::string::npos) << result;
    EXPECT_NE(result.find(" / Node.js v"), std::string::npos) << result;
}

TEST(OneshotMcp, TheToolOutputBudgetBoundsListingsAndAnswers)
{
    McpHome home;
    const std::string node = mcp_node();
    home.settings("tool_output_bytes = 2048\n");
    home.mcp_toml("[[server]]\nname = everything\ncommand = " + node + "\nargs = " + EVERYTHING.string() + " stdio\n");
    OneshotProvider provider(
        "chat", R"([{"tool":"mcp_tools","args":{"server":"everything"}},
                    {"tool":"mcp_call","args":{"server":"everything","tool":"echo","args":{"message":")" +
                    std::string(5000, 'x') + R"("}}},
                    {"text":"Done"}])");
    const ProgramOutput run = home.run(provider);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string listing = mcp_tool_result(provider, 1);
    EXPECT_NE(listing.find(" KB of schemas exceeds 2 KB limit — call mcp_tools with `filter` for full schemas):\n"),
              std::string::npos)
        << listing;
    const std::string echoed = mcp_tool_result(provider, 2);
    EXPECT_LE(echoed.size(), 2048u) << echoed;
    EXPECT_NE(echoed.find(" more bytes of the server's answer were cut: ask it for less]"), std::string::npos) << echoed;
}

TEST(OneshotMcp, HttpServerGetsTheTokenAndTheSessionId)
{
    McpHome home;
    McpProxy proxy;
    home.mcp_toml("[[server]]\nname = a\nurl = " + proxy.url() + "\ntoken_env = MCP_TEST_TOKEN\n");
    OneshotProvider provider(
        "chat", R"([{"tool":"mcp_tools","args":{"server":"a","filter":"sum"}},
                    {"tool":"mcp_call","args":{"server":"a","tool":"get-sum","args":{"a":"1","b":"2"}}},
                    {"text":"Done"}])");
    const ProgramOutput run = home.run(provider, {{"MCP_TEST_TOKEN", "tok-123"}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(mcp_tool_result(provider, 2), "The sum of 1 and 2 is 3.");
    const std::string checked = quarnel::test::oneshot_python_reads(
        proxy.log(), "(len(lines) >= 4, "
                     "all(r['headers'].get('accept') == 'application/json, text/event-stream' for r in lines), "
                     "all(r['headers'].get('authorization') == 'Bearer tok-123' for r in lines), "
                     "'mcp-session-id' in lines[0]['headers'], "
                     "all(r['headers'].get('mcp-session-id') for r in lines[1:]))");
    EXPECT_EQ(checked, "(True, True, True, False, True)\n") << proxy.log();
}

// A token file an editor saved with a byte order mark and a CR LF line end: the server gets the
// token alone, in the JSON form as in the plain one.
TEST(OneshotMcp, ATokenFileSavedWithAByteOrderMarkSendsTheTokenAlone)
{
    for (const std::string_view file :
         {std::string_view("\xEF\xBB\xBFtok-123\r\n"), std::string_view("\xEF\xBB\xBF{\"token\": \"tok-123\"}\r\n")}) {
        SCOPED_TRACE(file);
        McpHome home;
        McpProxy proxy;
        quarnel::test::oneshot_write_file(home.dir / "token", std::string(file));
        home.mcp_toml("[[server]]\nname = a\nurl = " + proxy.url() + "\ntoken_file = " + (home.dir / "token").string() + "\n");
        OneshotProvider provider("chat", R"([{"tool":"mcp_call","args":{"server":"a","tool":"get-sum","args":{"a":"1","b":"2"}}},
                                              {"text":"Done"}])");
        const ProgramOutput run = home.run(provider);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(mcp_tool_result(provider, 1), "The sum of 1 and 2 is 3.");
        EXPECT_EQ(quarnel::test::oneshot_python_reads(
                      proxy.log(), "(len(lines) >= 1, all(r['headers'].get('authorization') == 'Bearer tok-123' for r in lines))"),
                  "(True, True)\n")
            << proxy.log();
    }
}

TEST(OneshotMcp, ATokenNeverGoesToAnotherHostInClear)
{
    McpHome home;
    home.mcp_toml("[[server]]\nname = a\nurl = http://10.255.255.1/mcp\ntoken_env = MCP_TEST_TOKEN\n");
    OneshotProvider provider("chat", R"([{"tool":"mcp_tools","args":{"server":"a"}},{"text":"Done"}])");
    const ProgramOutput run = home.run(provider, {{"MCP_TEST_TOKEN", "tok-123"}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find((home.dir / "config/quarnel/mcp.toml").string() +
                           ": server `a`: a token goes over https only (or to localhost) — no MCP servers this session"),
              std::string::npos)
        << run.err;
    // Without servers the model is offered no MCP tool, and its call finds none.
    EXPECT_NE(mcp_tool_result(provider, 1).find("there is no tool `mcp_tools`"), std::string::npos) << mcp_tool_result(provider, 1);
}

// The model is offered the two tools while mcp.toml describes a server: a removed file takes
// them from the next request, and a file that describes one again brings them back.
TEST(OneshotMcp, TheToolsAreOfferedWhileMcpTomlDescribesAServer)
{
    McpHome home;
    home.mcp_toml("[[server]]\nname = a\ncommand = true\n");
    const std::string file = (home.dir / "config/quarnel/mcp.toml").string();
    OneshotProvider provider(
        "chat", R"([{"tool":"bash","args":{"command":"rm ')" + file + R"('"}},
                    {"tool":"mcp_tools","args":{"server":"zz"}},
                    {"tool":"bash","args":{"command":"printf '[[server]]\\nname = b\\ncommand = true\\n' > ')" + file + R"('"}},
                    {"tool":"mcp_tools","args":{"server":"zz"}},
                    {"text":"Done"}])");
    const ProgramOutput run = home.run(provider);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Done\n");
    EXPECT_EQ(mcp_tool_result(provider, 2), "no server `zz`; mcp.toml describes no server now\n"
                                            "[mcp.toml was read afresh: `a` removed]");
    EXPECT_EQ(mcp_tool_result(provider, 4), "no server `zz`; the known ones are: b\n[mcp.toml was read afresh: `b` added]");
    // Request by request, the MCP tools offered.
    const std::string offered = quarnel::test::oneshot_python_reads(
        provider.log(), "[[t['function']['name'] for t in r['body']['tools'] if t['function']['name'].startswith('mcp')] "
                        "for r in lines]");
    EXPECT_EQ(offered, "[['mcp_tools', 'mcp_call'], ['mcp_tools', 'mcp_call'], [], [], ['mcp_tools', 'mcp_call']]\n")
        << offered;
}

TEST(OneshotMcp, AnMcpTomlThatIsNotUtf8GivesNoServersAndKeepsTheRequestsJson)
{
    McpHome home;
    // A summary saved in Latin-1: its byte would reach the system prompt of every request.
    home.mcp_toml("[[server]]\nname = a\nsummary = caf\xe9 menu\ncommand = true\n");
    OneshotProvider provider("chat", R"([{"text":"Done"}])");
    const ProgramOutput run = home.run(provider);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find((home.dir / "config/quarnel/mcp.toml").string() +
                           ": line 3: not UTF-8 text — no MCP servers this session"),
              std::string::npos)
        << run.err;
    // The provider logs a body it cannot read as JSON as a string.
    EXPECT_EQ(quarnel::test::oneshot_python_reads(provider.log(), "[type(r['body']).__name__ for r in lines]"),
              "['dict']\n")
        << provider.log();
}

} // namespace
