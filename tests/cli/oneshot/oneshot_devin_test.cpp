// Turns on windsurf and devin accounts as a person runs them, against a loopback stand-in of the
// Devin service (devin_server.py): the AssignModel call that "fusion" needs before the streamed
// request, the key both carry, how a refused call is waited for, and the capabilities a catalogue
// refresh published for a signed-in account.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "accounts/capability/catalog_commit.h"
#include "accounts/catalog/builtin/fetched_catalog.h"
#include "accounts/credentials/providers.h"
#include "session/run/connect/capability_naming.h"
#include "state/env_source.h"
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/hex.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"

namespace {

using quarnel::test::OneshotHome;
using quarnel::test::OneshotPlace;
using quarnel::test::ProgramOutput;

constexpr const char* ASSIGN_PATH = "/exa.api_server_pb.ApiServerService/AssignModel";
constexpr const char* CHAT_PATH = "/exa.api_server_pb.ApiServerService/GetChatMessage";
const std::string DEVIN_SERVER = QUARNEL_SOURCE_DIR "/tests/cli/oneshot/devin_server.py";

std::string varint(uint64_t value)
{
    std::string out;
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
    return out;
}

std::string bytes_field(uint32_t number, const std::string& bytes)
{
    return varint(uint64_t{number} << 3 | 2) + varint(bytes.size()) + bytes;
}

std::string envelope(uint8_t flags, const std::string& payload)
{
    std::string out(1, static_cast<char>(flags));
    const auto length = static_cast<uint32_t>(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(length >> shift));
    return out + payload;
}

// One scripted answer of the stand-in.
struct DevinAnswer {
    int status = 200;
    std::string type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // besides type and length
};

DevinAnswer assign_answer(const std::string& model, const std::string& token)
{
    return {200, "application/proto", bytes_field(1, bytes_field(1, model) + bytes_field(2, token))};
}

DevinAnswer chat_answer(const std::string& text)
{
    return {200, "application/connect+proto", envelope(0, bytes_field(3, text)) + envelope(2, "{}")};
}

// The Devin service on loopback (devin_server.py): each path's answers in order, every request
// logged.
class DevinStandIn {
public:
    explicit DevinStandIn(const std::map<std::string, std::vector<DevinAnswer>>& routes)
    {
        std::string script = "{";
        for (const auto& [path, answers] : routes) {
            if (script.size() > 1)
                script += ",";
            script += quarnel::test::json_quote(path) + ":[";
            for (size_t i = 0; i < answers.size(); ++i) {
                const DevinAnswer& answer = answers[i];
                script += (i ? ",{" : "{") + std::string("\"status\":") + std::to_string(answer.status) +
                          ",\"type\":" + quarnel::test::json_quote(answer.type) + ",\"hex\":\"" +
                          quarnel::test::to_hex(answer.body) + "\",\"headers\":[";
                for (size_t h = 0; h < answer.headers.size(); ++h)
                    script += (h ? ",[" : "[") + quarnel::test::json_quote(answer.headers[h].first) + "," +
                              quarnel::test::json_quote(answer.headers[h].second) + "]";
                script += "]}";
            }
            script += "]";
        }
        script += "}";
        quarnel::test::oneshot_write_file(m_dir / "script.json", script);
        m_pid = quarnel::test::oneshot_spawn({quarnel::test::python3_path(), DEVIN_SERVER,
                                              (m_dir / "script.json").string(), (m_dir / "port").string(),
                                              (m_dir / "log").string()},
                                             m_dir / "server.out", m_dir / "server.err", {"PATH=/usr/bin:/bin"});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!std::filesystem::exists(m_dir / "port") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m_port = quarnel::test::read_file(m_dir / "port");
        EXPECT_FALSE(m_port.empty()) << "the stand-in did not start: "
                                     << quarnel::test::read_file(m_dir / "server.err");
    }
    ~DevinStandIn()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            (void)quarnel::test::oneshot_wait(m_pid, std::chrono::seconds(10));
        }
    }
    DevinStandIn(const DevinStandIn&) = delete;
    DevinStandIn& operator=(const DevinStandIn&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + m_port + path; }
    // The requests so far, one JSON line each.
    std::string log() const { return quarnel::test::read_file(m_dir / "log"); }

private:
    quarnel::test::TempDir m_dir;
    pid_t m_pid = -1;
    std::string m_port;
};

OneshotHome devin_home(const std::string& key)
{
    return OneshotHome(OneshotPlace{{{"DEVIN_API_KEY", key}}, {}, true});
}

// Python over the stand-in's log (`lines`, parsed, with `bodies` the request bodies as bytes)
// with a protobuf field reader: `fields(b)` gives the (number, value) pairs of a message in
// order, `first(b, n)` the value of its first field n, `header(l, name)` the value of a request's
// header.
std::string devin_log_reads(const std::string& log, const std::string& script)
{
    const ProgramOutput read = quarnel::test::oneshot_python(
        "import json, sys\n"
        "lines = [json.loads(l) for l in sys.stdin.read().splitlines()]\n"
        "bodies = [bytes.fromhex(l['body']) for l in lines]\n"
        "def varint(b, i):\n"
        "    v = s = 0\n"
        "    while True:\n"
        "        c = b[i]; i += 1; v |= (c & 0x7f) << s; s += 7\n"
        "        if c < 0x80: return v, i\n"
        "def fields(b):\n"
        "    i, out = 0, []\n"
        "    while i < len(b):\n"
        "        k, i = varint(b, i)\n"
        "        t = k & 7\n"
        "        if t == 0: v, i = varint(b, i)\n"
        "        elif t == 2:\n"
        "            n, i = varint(b, i); v = b[i:i + n]; i += n\n"
        "        elif t == 1: v = b[i:i + 8]; i += 8\n"
        "        else: v = b[i:i + 4]; i += 4\n"
        "        out.append((k >> 3, v))\n"
        "    return out\n"
        "def first(b, n):\n"
        "    return next((v for f, v in fields(b) if f == n), None)\n"
        "def header(line, name):\n"
        "    return next((v for n, v in line['headers'] if n == name), None)\n" +
            script,
        log);
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return read.out;
}

// A refused AssignModel call that says when to come back is sent again after that delay, not
// after the turn's own first wait for a 429 (5 s); the assignment then goes out with the request.
TEST(OneshotDevin, ARefusedAssignModelCallIsAskedAgainAfterTheDelayItNamed)
{
    const DevinAnswer slow_down{429, "application/json", R"({"code":"resource_exhausted","message":"slow down"})",
                                {{"retry-after", "2"}}};
    DevinStandIn devin({{ASSIGN_PATH, {slow_down, assign_answer("swe-1.5", "jwt-1")}},
                        {CHAT_PATH, {chat_answer("Hello from devin")}}});
    const OneshotHome home = devin_home("key-123");
    const ProgramOutput run =
        home.quarnel({"-p", "hi", "--model", "fusion@windsurf", "--url", devin.url(CHAT_PATH), "--json"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(quarnel::test::oneshot_python_reads(run.out, "[(l['type'], l.get('wait_ms', l.get('text'))) "
                                                           "for l in lines if l['type'] in ('retry', 'text')]"),
              "[('retry', 2000), ('text', 'Hello from devin')]\n")
        << run.out << run.err;
    EXPECT_EQ(devin_log_reads(devin.log(), "print([l['path'].rsplit('/', 1)[1] for l in lines])\n"
                                           "print(first(bodies[2][5:], 21), first(bodies[2][5:], 26))\n"),
              "['AssignModel', 'AssignModel', 'GetChatMessage']\nb'swe-1.5' b'jwt-1'\n");
}

// Signs the home's devin account in with a session token and its organisation, as `quarnel login
// devin` stores them.
void devin_sign_in(const OneshotHome& home, const std::string& token)
{
    const std::filesystem::path config = home.dir / "config" / "quarnel";
    std::filesystem::create_directories(config);
    quarnel::test::oneshot_write_file(config / "auth.json",
                                      R"({"providers":{"devin":{"type":"oauth","access":")" + token +
                                          R"(","refresh":"","expires":0,"base":"","id":"org-1"}}})");
}

// What the stand-in read: for each request its path, authorization and the key of its metadata
// (field 1 of the AssignModel question, field 1 inside the envelope of the streamed request).
constexpr const char* KEYS_READ = "for l, b in zip(lines, bodies):\n"
                                  "    m = b if l['path'].endswith('AssignModel') else b[5:]\n"
                                  "    print(l['path'].rsplit('/', 1)[1], header(l, 'authorization'),\n"
                                  "          first(first(m, 1), 3))\n";

// The key is in the first AssignModel call and in the metadata of every request, on a windsurf
// key and on a signed-in devin account alike; the streamed request carries the assignment.
TEST(OneshotDevin, TheKeyGoesWithTheFirstAssignModelCallAndInEveryRequestsMetadata)
{
    struct Case {
        const char* account;
        const char* key;
    };
    for (const Case& c : {Case{"windsurf", "key-123"}, Case{"devin", "session-9"}}) {
        SCOPED_TRACE(c.account);
        DevinStandIn devin(
            {{ASSIGN_PATH, {assign_answer("swe-1.5", "jwt-1")}}, {CHAT_PATH, {chat_answer("Hello from devin")}}});
        const bool signed_in = std::string(c.account) == "devin";
        const OneshotHome home = devin_home(signed_in ? "" : c.key);
        if (signed_in)
            devin_sign_in(home, c.key);
        const ProgramOutput run = home.quarnel(
            {"-p", "hi", "--model", std::string("fusion@") + c.account, "--url", devin.url(CHAT_PATH)});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "Hello from devin\n") << run.err;
        EXPECT_EQ(run.err, "");
        const std::string key = c.key;
        EXPECT_EQ(devin_log_reads(devin.log(), std::string(KEYS_READ) +
                                                   "print(first(bodies[0], 2), first(first(bodies[0], 5), 3))\n"
                                                   "print(first(bodies[1][5:], 21), first(bodies[1][5:], 26))\n"),
                  "AssignModel Basic " + key + "-" + key + " b'" + key + "'\n" +
                      "GetChatMessage Basic " + key + "-" + key + " b'" + key + "'\n" +
                      "b'fusion' b'hi'\n"
                      "b'swe-1.5' b'jwt-1'\n");
    }
}

// A signed-in devin account whose session the service no longer takes: the person reads the
// rejection with the sign-in that cures it, not an identity change of an account that stayed.
TEST(OneshotDevin, ARejectedSessionOfASignedInAccountAsksForASignIn)
{
    const DevinAnswer rejected{401, "application/json", R"({"code":"unauthenticated","message":"bad session"})", {}};
    DevinStandIn devin({{ASSIGN_PATH, {assign_answer("swe-1.5", "jwt-1")}}, {CHAT_PATH, {rejected}}});
    const OneshotHome home = devin_home("");
    devin_sign_in(home, "session-9");
    const ProgramOutput run =
        home.quarnel({"-p", "hi", "--model", "fusion@devin", "--url", devin.url(CHAT_PATH)});
    EXPECT_NE(run.exit_code, 0);
    EXPECT_EQ(run.err, "error: bad session\nkey not accepted — `quarnel login devin`\n");
    EXPECT_EQ(devin_log_reads(devin.log(), "print([l['path'].rsplit('/', 1)[1] for l in lines])\n"),
              "['AssignModel', 'GetChatMessage']\n");
}

// A signed-in windsurf account whose catalogue refresh published the effort levels of "fusion"
// under the scope the publication names for the account: the run finds them under its own
// connection's scope and tells the person that the session's effort is not among them.
TEST(OneshotDevin, WhatARefreshPublishedForASignedInAccountIsTheRunsOwn)
{
    DevinStandIn devin({{ASSIGN_PATH, {assign_answer("swe-1.5", "jwt-1")}}, {CHAT_PATH, {chat_answer("Hello")}}});
    const OneshotHome home = devin_home("");
    const std::filesystem::path config = home.dir / "config" / "quarnel";
    std::filesystem::create_directories(config);
    quarnel::test::oneshot_write_file(config / "auth.json",
                                      R"({"providers":{"windsurf":{"type":"oauth","access":"session-7","refresh":"",)"
                                      R"("expires":0,"base":")" + devin.url(CHAT_PATH) + R"(","id":"org-1"}}})");

    namespace accounts = quarnel::accounts;
    namespace cap = quarnel::ai::capability;
    const std::map<std::string, std::string> vars = home.env();
    const quarnel::state::InjectedEnv env(quarnel::state::InjectedEnv::Vars(vars.begin(), vars.end()));
    const accounts::ProviderSpec* row = accounts::provider_find("windsurf");
    ASSERT_NE(row, nullptr);
    accounts::CatalogCredential credential;
    credential.key = "session-7";
    credential.base_url = devin.url(CHAT_PATH);
    credential.organization_id = "org-1";
    credential.sign_in = true;
    const std::optional<cap::CapabilityScope> scope = quarnel::session::run_connection_capability_scope(
        *row, quarnel::state::AccountAddress{"windsurf", std::nullopt}, credential, env, "fusion");
    ASSERT_TRUE(scope);
    accounts::KindTaggedResult reading;
    reading.kind = accounts::CATALOG_DOCUMENT_DEVIN_CONFIGS;
    reading.result.scope = *scope;
    reading.result.facts.efforts.state = cap::ControlState::Controllable;
    reading.result.facts.efforts.payload.names = {"low", "medium"};
    const auto applied = accounts::capability_sources_commit(config, {{*scope, {reading}}}, 1000, 1);
    ASSERT_TRUE(applied) << applied.error().message();
    ASSERT_EQ(*applied, 1u);

    const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "fusion@windsurf"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Hello\n") << run.err;
    EXPECT_EQ(run.err, "quarnel: effort high: not a provider's level: its default goes\n");
}

} // namespace
