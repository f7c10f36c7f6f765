// Turns on a cursor account as a person runs them, against the HTTP/2 stand-in of the Cursor
// agent service (cursor_server.py): the request head in its order, the Run request as protoc
// reads it, a tool call that pauses the Run and continues it on the same connection, the
// client facts, no zero window update after an empty DATA frame, and the service's refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/read_file.h"

namespace {

using quarnel::test::OneshotHome;
using quarnel::test::OneshotPlace;
using quarnel::test::ProgramOutput;
using quarnel::test::TempDir;

const std::string CURSOR_SERVER = QUARNEL_SOURCE_DIR "/tests/cli/oneshot/cursor_server.py";

class CursorStandIn {
public:
    explicit CursorStandIn(const std::string& script)
    {
        quarnel::test::oneshot_write_file(m_dir / "script.json", script);
        m_pid = quarnel::test::oneshot_spawn({quarnel::test::python3_path(), CURSOR_SERVER,
                                              (m_dir / "script.json").string(), (m_dir / "port").string(),
                                              (m_dir / "log").string()},
                                             m_dir / "server.out", m_dir / "server.err", {"PATH=/usr/bin:/bin"});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!std::filesystem::exists(m_dir / "port") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m_port = quarnel::test::read_file(m_dir / "port");
        EXPECT_FALSE(m_port.empty()) << "the stand-in did not start: " << quarnel::test::read_file(m_dir / "server.err");
    }
    ~CursorStandIn()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            (void)quarnel::test::oneshot_wait(m_pid, std::chrono::seconds(10));
        }
    }
    std::string url() const { return "http://127.0.0.1:" + m_port + "/agent.v1.AgentService/Run"; }
    // The log, once the stand-in wrote that every connection closed (or after 10 s).
    std::string log(size_t connections) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string text;
        while (std::chrono::steady_clock::now() < until) {
            text = quarnel::test::read_file(m_dir / "log");
            size_t closed = 0;
            for (size_t at = text.find("\"closed\""); at != std::string::npos; at = text.find("\"closed\"", at + 1))
                ++closed;
            if (closed >= connections)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return text;
    }
    std::filesystem::path dir() const { return m_dir.path(); }

private:
    TempDir m_dir;
    pid_t m_pid = -1;
    std::string m_port;
};

OneshotHome cursor_home()
{
    return OneshotHome(OneshotPlace{{{"CURSOR_ACCESS_TOKEN", "tok-1"}, {"QUARNEL_PERMISSION", "yolo"}}, {}, true});
}

// Python over the stand-in's log lines (`lines`, parsed): what `script` prints.
std::string cursor_log_reads(const std::string& log, const std::string& script)
{
    const ProgramOutput read = quarnel::test::oneshot_python(
        "import json, sys, subprocess\nlines = [json.loads(l) for l in sys.stdin.read().splitlines()]\n" + script, log);
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return read.out;
}

TEST(OneshotCursor, AToolCallPausesTheRunAndItsResultContinuesItOnTheSameConnection)
{
    CursorStandIn cursor(R"([[
        {"send": [{"thinking": "hmm"}, {"text": "Let me look. "},
                  {"tool": {"exec": 7, "id": "call_1", "name": "bash", "args": {"command": "echo from-tool"}, "echo": "e7"}}]},
        {"empty_data": true},
        {"await": 1},
        {"send": [{"heartbeat": true}, {"exec": {"exec": 9, "field": 10, "echo": "x9"}},
                  {"exec": {"exec": 11, "field": 3, "echo": "x11"}},
                  {"text": "All done."}, {"ended": {"input": 12, "output": 3}}]},
        {"hold": true}]])");
    const OneshotHome home = cursor_home();
    const ProgramOutput run = home.quarnel({"-p", "look around", "--model", "gpt-5@cursor", "--url", cursor.url()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Let me look. \nAll done.\n");
    const std::string log = cursor.log(1);

    // One connection; the head in its order with one request id twice.
    EXPECT_EQ(cursor_log_reads(log, "h = [l['headers'] for l in lines if 'headers' in l]\n"
                             "print(len(h), len(set(l['conn'] for l in lines)))\n"
                             "names = [n for n, v in h[0]]\n"
                             "print(' '.join(names))\n"
                             "d = dict(h[0])\n"
                             "print(d['authorization'], d['x-request-id'] == d['x-original-request-id'], len(d['x-request-id']))\n"),
              "1 1\n:method :scheme :path :authority authorization x-ghost-mode x-cursor-client-version "
              "x-cursor-client-type x-cursor-streaming x-request-id x-original-request-id content-type "
              "connect-protocol-version connect-accept-encoding x-cursor-timezone\nBearer tok-1 True 36\n");

    // The Run request as protoc reads it without a schema: the prompt, the mode, the model, the
    // tools under the server name quarnel, the system prompt in field 8.
    const std::string decoded = cursor_log_reads(
        log, "e = bytes.fromhex([l for l in lines if 'envelope' in l][0]['envelope'])\n"
             "r = subprocess.run(['protoc', '--decode_raw'], input=e, capture_output=True)\n"
             "sys.stdout.write(r.stdout.decode() if r.returncode == 0 else 'protoc failed: ' + r.stderr.decode())\n");
    EXPECT_TRUE(decoded.starts_with("1 {\n  1: \"\"\n  2 {\n    1 {\n      1 {\n        1: \"look around\"\n"))
        << decoded;
    EXPECT_NE(decoded.find("        4: 1\n"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("  9 {\n    1: \"gpt-5\"\n  }\n"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("      4: \"quarnel\"\n"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("\n  8: \""), std::string::npos) << decoded;

    // The tool result answers execution 7 with its echo; the heartbeat, the client facts and a
    // refused execution follow in the order the service asked.
    EXPECT_EQ(cursor_log_reads(log, "e = [bytes.fromhex(l['envelope']) for l in lines if 'envelope' in l]\n"
                             "print(len(e))\n"
                             "print(e[1][2:5].hex(), b'from-tool' in e[1], e[1].endswith(b'z\\x02e7'))\n"
                             "print(e[2].hex())\n"
                             "print(b'linux' in e[3] and b'windows' not in e[3], e[3].endswith(b'z\\x02x9'))\n"
                             "print(b'Execution is not available in this client' in e[4], e[4].endswith(b'z\\x03x11'))\n"),
              "5\n08075a True True\n3a00\nTrue True\nTrue True\n");

    // The empty DATA frame drew no window update of 0.
    EXPECT_EQ(cursor_log_reads(log, "w = [l['window'] for l in lines if 'window' in l]\n"
                             "print(all(d > 0 for s, d in w), any('protocol_error' in l for l in lines))\n"),
              "True False\n");
}

TEST(OneshotCursor, TheServiceRefusalsAndErrorsReachThePerson)
{
    struct Case {
        const char* what;
        std::string end;
        int exit_code;
        std::string out;
        std::string err_part;
    };
    const Case cases[] = {
        {"usage limit", R"({"code": "resource_exhausted", "message": "monthly cap"})", 0,
         "Cursor refused the run: the account's Agent usage limit is reached (monthly cap); wait for the limit to "
         "reset or change the plan\n",
         ""},
        {"agent api", R"({"code": "permission_denied", "message": "Agent is not enabled"})", 0,
         "Cursor refused the run: Agent is not enabled; the Agent API is not enabled for this account or model\n", ""},
        {"internal", R"({"code": "internal", "message": "boom"})", 1, "", "unexpected answer: Cursor: internal: boom"},
        {"no error", R"({})", 1, "", "Cursor ended the run before the turn ended"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CursorStandIn cursor(R"([[{"end": )" + c.end + "}]]");
        const OneshotHome home = cursor_home();
        const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "gpt-5@cursor", "--url", cursor.url()});
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
        EXPECT_EQ(run.out, c.out) << run.err;
        EXPECT_NE(run.err.find(c.err_part), std::string::npos) << run.err;
    }
}

// Cut off mid-answer by the usage limit, the person reads the answer so far and the refusal on
// its own paragraph, never run together on one line.
TEST(OneshotCursor, ARefusalAfterPartOfTheAnswerStandsApartFromIt)
{
    CursorStandIn cursor(
        R"([[{"send": [{"text": "Hel"}]}, {"end": {"code": "resource_exhausted", "message": "monthly cap"}}]])");
    const OneshotHome home = cursor_home();
    const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "gpt-5@cursor", "--url", cursor.url()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Hel\n\nCursor refused the run: the account's Agent usage limit is reached (monthly cap); wait "
                       "for the limit to reset or change the plan\n")
        << run.err;
}

// A refusal that comes as one header block ending the stream reads the same whether the block
// stands in its HEADERS frame or goes on in a CONTINUATION after the END_STREAM flag.
TEST(OneshotCursor, AStatusInAContinuationAfterTheStreamsEndStillReachesThePerson)
{
    for (const char* split : {"false", "true"}) {
        SCOPED_TRACE(split);
        CursorStandIn cursor(std::string(R"([[{"trailers_only": 401, "split": )") + split + "}]]");
        const OneshotHome home = cursor_home();
        const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "gpt-5@cursor", "--url", cursor.url()});
        EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
        EXPECT_EQ(run.err, "error: the provider answered 401: \nkey not accepted \u2014 `quarnel login` or an "
                           "environment variable with the key\n");
    }
}

// A header block that the service breaks off with a PING fails the turn with what broke it.
TEST(OneshotCursor, AHeaderBlockBrokenOffByAControlFrameSaysSo)
{
    // HEADERS on stream 1 without END_HEADERS (":status: 200" indexed), then a PING on stream 0;
    // the same answer for each try the program makes.
    const std::string answer = "000001" "01" "00" "00000001" "88" "000008" "06" "00" "00000000" "3132333435363738";
    std::string runs = "[";
    for (int i = 0; i < 6; ++i)
        runs += std::string(i ? ", " : "") + R"([{"raw": ")" + answer + R"("}, {"hold": true}])";
    CursorStandIn cursor(runs + "]");
    const OneshotHome home = cursor_home();
    const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "gpt-5@cursor", "--url", cursor.url()}, {}, "", "120");
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("a control frame interrupted CONTINUATION"), std::string::npos) << run.err;
}

// A connection the service resets in the middle of the answer is tried again, and once the tries
// are spent the turn fails with that error alone: nobody stopped the run, so no interrupt line.
TEST(OneshotCursor, AConnectionResetFailsTheTurnWithItsOwnErrorAlone)
{
    std::string runs = "[";
    for (int i = 0; i < 6; ++i)
        runs += std::string(i ? ", " : "") + R"([{"send": [{"text": "Hello th"}]}, {"drop": "reset"}])";
    CursorStandIn cursor(runs + "]");
    const OneshotHome home = cursor_home();
    const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "gpt-5@cursor", "--url", cursor.url()}, {}, "", "120");
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_EQ(run.err, "error: the provider is unreachable: network: Connection reset by peer\n") << run.out;
}

// A refused custom system prompt is sent again in field 29 on a new Run, once.
TEST(OneshotCursor, ARefusedCustomSystemPromptMovesToItsOtherField)
{
    CursorStandIn cursor(R"([
        [{"end": {"code": "permission_denied", "message": "Custom system prompt is not enabled for this model"}}],
        [{"send": [{"text": "Second try."}, {"ended": {}}]}, {"hold": true}]])");
    const OneshotHome home = cursor_home();
    const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "gpt-5@cursor", "--url", cursor.url()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Second try.\n");
    EXPECT_EQ(cursor_log_reads(cursor.log(2),
                        "e = [(l['conn'], bytes.fromhex(l['envelope'])) for l in lines if 'envelope' in l]\n"
                        "for conn, b in e:\n"
                        "    r = subprocess.run(['protoc', '--decode_raw'], input=b, capture_output=True).stdout.decode()\n"
                        "    print(conn, '\\n  8: ' in r, '\\n  29 {' in r)\n"),
              "0 True False\n1 False True\n");
}

} // namespace
