// The Devin preparation: model assignment against a loopback AssignModel server written in
// Python, the request metadata and the Connect envelope; protoc --decode_raw reads what we send.
#include "ai/devin/request.h"
#include "ai/devin/session.h"
#include "ai/protobuf.h"
#include "tests/ai/codec_peer.h"
#include "tests/ai/http_peers.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>

namespace quarnel::ai::devin {
namespace {

using quarnel::ai::test::from_hex;
using test::program_output;
using quarnel::ai::test::to_hex;

// Answers POSTs in order from a reply list (the last one again for later requests) over
// kept-alive HTTP/1.1, logging each request as "path TAB authorization TAB content-type TAB
// body hex" before it replies.
constexpr const char* ASSIGN_PEER = R"(
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

port, replies_path, log_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
replies = [line.rstrip("\n").split("\t") for line in open(replies_path) if line.strip()]
count = [0]

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("content-length", "0")))
        with open(log_path, "a") as log:
            log.write("\t".join([self.path, self.headers.get("authorization", "-"),
                                 self.headers.get("content-type", "-"), body.hex()]) + "\n")
        status, retry_after, reply = replies[min(count[0], len(replies) - 1)]
        count[0] += 1
        data = bytes.fromhex(reply)
        self.send_response(int(status))
        if retry_after != "-":
            self.send_header("retry-after", retry_after)
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
print("listening", flush=True)
server.serve_forever()
)";

struct Reply {
    int status = 200;
    std::string retry_after = "-";
    std::string body;
};

struct LoggedRequest {
    std::string path;
    std::string authorization;
    std::string content_type;
    std::string body;
};

class AssignPeer {
public:
    explicit AssignPeer(const std::vector<Reply>& replies) : m_port(quarnel::test::free_tcp_port())
    {
        quarnel::test::write_file(m_dir / "peer.py", ASSIGN_PEER);
        std::string lines;
        for (const Reply& r : replies)
            lines += std::to_string(r.status) + "\t" + r.retry_after + "\t" + to_hex(r.body) + "\n";
        quarnel::test::write_file(m_dir / "replies.txt", lines);
        m_process = std::make_unique<quarnel::test::PeerProcess>(
            std::vector<std::string>{quarnel::test::python3_path(), (m_dir / "peer.py").string(),
                                     std::to_string(m_port), (m_dir / "replies.txt").string(),
                                     (m_dir / "log.txt").string()},
            m_dir / "output.txt");
        EXPECT_TRUE(m_process->wait_output("listening"));
    }

    http::HttpClient client() const
    {
        auto made = http::http_client_new("http://127.0.0.1:" + std::to_string(m_port) + "/exa.chat/GetChatMessage");
        EXPECT_TRUE(made.has_value());
        return std::move(*made);
    }

    std::vector<LoggedRequest> requests() const
    {
        std::vector<LoggedRequest> out;
        std::ifstream log(m_dir / "log.txt");
        for (std::string line; std::getline(log, line);) {
            std::vector<std::string> parts;
            size_t start = 0;
            for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
                parts.push_back(line.substr(start, tab - start));
            parts.push_back(line.substr(start));
            EXPECT_EQ(parts.size(), 4u) << line;
            if (parts.size() == 4)
                out.push_back({parts[0], parts[1], parts[2], from_hex(parts[3])});
        }
        return out;
    }

private:
    quarnel::test::TempDir m_dir;
    uint16_t m_port;
    std::unique_ptr<quarnel::test::PeerProcess> m_process;
};

// An AssignModel answer: field 1 holding the model (1) and the token (2).
std::string assign_answer(std::string_view model, std::string_view token)
{
    std::string answer;
    const size_t start = protobuf_begin_message(answer, 1);
    protobuf_write_bytes_field(answer, 1, model);
    protobuf_write_bytes_field(answer, 2, token);
    protobuf_end_message(answer, start);
    return answer;
}

// Texts begin with bytes that cannot start a protobuf field, so protoc prints them as texts.
const Reply ASSIGNED{200, "-", assign_answer("GLM-5", "wjwt-token")};

struct Question {
    std::string model = "fusion";
    std::string context = "gctx-a";
    std::vector<std::string> turns = {"Go on"};
};

std::string writer_message(const Question& q)
{
    std::vector<ChatMessage> history;
    for (const std::string& text : q.turns) {
        history.push_back({Role::User, {TextBlock{text}}});
        history.push_back({Role::Assistant, {TextBlock{"Fine"}}});
    }
    std::string out;
    std::string scratch_a;
    std::string scratch_b;
    request_write_devin(out, scratch_a, scratch_b, {.model = q.model, .provider = "devin", .messages = history},
                        q.context, "gctx-second");
    return out;
}

DevinSession session_with_key()
{
    DevinSession session = devin_session_new();
    session.api_key = "key-1";
    return session;
}

// Fields of a message by number: the last bytes (or varint as decimal) of each.
std::map<uint32_t, std::string> devin_fields_of(std::string_view message)
{
    std::map<uint32_t, std::string> fields;
    size_t position = 0;
    for (ProtoField f; (f = protobuf_skip_field(message, position)).kind != ProtoFieldKind::None;)
        fields[f.number] = f.kind == ProtoFieldKind::Bytes ? std::string(f.bytes) : std::to_string(f.value);
    return fields;
}

// The envelope's message after checking its five-byte head.
std::string envelope_message(std::string_view envelope)
{
    EXPECT_GE(envelope.size(), 5u);
    if (envelope.size() < 5)
        return {};
    EXPECT_EQ(envelope[0], '\0');
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(envelope[i])); };
    EXPECT_EQ(byte(1) << 24 | byte(2) << 16 | byte(3) << 8 | byte(4), envelope.size() - 5);
    return std::string(envelope.substr(5));
}

// Splits a streamed request into its metadata (field 1, first) and the rest.
std::pair<std::string, std::string> metadata_and_rest(std::string_view message)
{
    size_t position = 0;
    const ProtoField first = protobuf_skip_field(message, position);
    EXPECT_EQ(first.number, 1u);
    EXPECT_EQ(first.kind, ProtoFieldKind::Bytes);
    return {std::string(first.bytes), std::string(message.substr(position))};
}

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(DevinPrepare, AssignedModelAndTokenReplaceTheRequestedModel)
{
    AssignPeer peer({ASSIGNED});
    const http::HttpClient connection = peer.client();
    DevinSession session = session_with_key();
    const std::string written = writer_message({.turns = {"Go on", "Go further"}});
    auto envelope = devin_prepare(session, connection, written);
    ASSERT_TRUE(envelope.has_value()) << envelope.error().text;

    // The AssignModel request.
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/exa.api_server_pb.ApiServerService/AssignModel");
    EXPECT_EQ(requests[0].authorization, "Basic key-1-key-1");
    EXPECT_EQ(requests[0].content_type, "application/proto");
    const std::string asked = program_output("protoc", {"--decode_raw"}, requests[0].body);
    EXPECT_TRUE(ends_with(asked, "}\n2: \"fusion\"\n3: \"gctx-a\"\n5 {\n  2: 1\n  3: \"Go further\"\n}\n")) << asked;
    const auto [assign_metadata, question] = metadata_and_rest(requests[0].body);
    const auto metadata = devin_fields_of(assign_metadata);
    EXPECT_EQ(metadata.at(3), "key-1");
    EXPECT_EQ(metadata.at(10), session.session_id);
    EXPECT_EQ(metadata.at(25).size(), 36u);
    EXPECT_FALSE(metadata.contains(31)); // no session token in the assignment call

    // The streamed request: metadata with the session token, the writer's fields, then the
    // assignment in place of the model.
    const auto [stream_metadata, rest] = metadata_and_rest(envelope_message(*envelope));
    const auto streamed = devin_fields_of(stream_metadata);
    EXPECT_EQ(streamed.at(31), session.session_token);
    EXPECT_EQ(streamed.at(10), session.session_id);
    EXPECT_NE(streamed.at(25), metadata.at(25)); // a fresh request id
    const std::string decoded = program_output("protoc", {"--decode_raw"}, rest);
    EXPECT_TRUE(ends_with(decoded, "16: \"gctx-a\"\n20: 1\n21: \"GLM-5\"\n26: \"wjwt-token\"\n")) << decoded;
    EXPECT_EQ(decoded.find("fusion"), std::string::npos);
    EXPECT_EQ(session.assignment,
              (DevinAssignment{"gctx-a", "Go further", "GLM-5", "wjwt-token", 2, true}));
    EXPECT_EQ(session.retry_hint, DevinRetryHint{});
}

TEST(DevinPrepare, OtherModelsGoUnchangedWithoutACall)
{
    // Nothing listens on the client's port: a call would fail.
    auto connection = http::http_client_new("http://127.0.0.1:" + std::to_string(quarnel::test::free_tcp_port()) + "/x");
    ASSERT_TRUE(connection.has_value());
    DevinSession session = session_with_key();
    session.assignment = DevinAssignment{"gctx-a", "Go on", "GLM-5", "wjwt", 1, true};
    const std::string written = writer_message({.model = "swe-1.5"});
    auto envelope = devin_prepare(session, *connection, written);
    ASSERT_TRUE(envelope.has_value()) << envelope.error().text;
    EXPECT_EQ(metadata_and_rest(envelope_message(*envelope)).second, written);
    EXPECT_FALSE(session.assignment.has_value());
    EXPECT_EQ(session.retry_hint, DevinRetryHint{});
}

TEST(DevinPrepare, AssignmentIsAskedAgainOnlyWhenTheQuestionChanges)
{
    AssignPeer peer({ASSIGNED});
    const http::HttpClient connection = peer.client();
    DevinSession session = session_with_key();
    struct Step {
        const char* name;
        Question question;
        bool drop_before = false;
        size_t calls_after;
    };
    const Step steps[] = {
        {"first request", {}, false, 1},
        {"the same again", {}, false, 1},
        {"a new person turn with the same text", {.turns = {"Go on", "Go on"}}, false, 2},
        {"the same two turns", {.turns = {"Go on", "Go on"}}, false, 2},
        {"another context", {.context = "gctx-b", .turns = {"Go on", "Go on"}}, false, 3},
        {"adaptive instead of fusion", {.model = "adaptive", .context = "gctx-b", .turns = {"Go on", "Go on"}}, false, 4},
        {"after a failed stream", {.model = "adaptive", .context = "gctx-b", .turns = {"Go on", "Go on"}}, true, 5},
        {"another text", {.model = "adaptive", .context = "gctx-b", .turns = {"Go on", "Go now"}}, false, 6},
        {"a named model needs none", {.model = "swe-1.5"}, false, 6},
        {"back to fusion", {}, false, 7},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.drop_before)
            devin_assignment_drop(session);
        auto envelope = devin_prepare(session, connection, writer_message(step.question));
        ASSERT_TRUE(envelope.has_value()) << envelope.error().text;
        EXPECT_EQ(peer.requests().size(), step.calls_after);
        EXPECT_EQ(session.assignment.has_value(), step.question.model != "swe-1.5");
    }
}

TEST(DevinPrepare, AssignModelFailures)
{
    struct Case {
        const char* name;
        Reply reply;
        http::TransportError error;
        DevinRetryHint hint;
    };
    const std::string no_assignment = "Devin AssignModel returned no model or assignment JWT";
    const Case cases[] = {
        {"busy with a delay", {429, "+30", "slow down"}, http::TransportError::http_status(429, "slow down"),
         {DevinRetryHint::State::Seconds, 30}},
        {"unreadable delay", {503, "soon", "busy"}, http::TransportError::http_status(503, "busy"),
         {DevinRetryHint::State::None, 0}},
        {"no delay, body not UTF-8", {500, "-", "bad \xff"}, http::TransportError::http_status(500, "bad \xEF\xBF\xBD"),
         {DevinRetryHint::State::None, 0}},
        {"empty token", {200, "-", assign_answer("GLM-5", "")}, http::TransportError::bad_answer(no_assignment),
         {DevinRetryHint::State::None, 0}},
        {"blank model", {200, "-", assign_answer(" \t", "wjwt")}, http::TransportError::bad_answer(no_assignment),
         {DevinRetryHint::State::None, 0}},
        {"no answer message", {200, "-", ""}, http::TransportError::bad_answer(no_assignment),
         {DevinRetryHint::State::None, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AssignPeer peer({c.reply});
        DevinSession session = session_with_key();
        auto envelope = devin_prepare(session, peer.client(), writer_message({}));
        ASSERT_FALSE(envelope.has_value());
        EXPECT_EQ(envelope.error(), c.error);
        EXPECT_EQ(session.retry_hint, c.hint);
        EXPECT_FALSE(session.assignment.has_value());
    }
}

TEST(DevinPrepare, UnreachableServiceIsANetworkErrorWithoutADelay)
{
    auto connection = http::http_client_new("http://127.0.0.1:" + std::to_string(quarnel::test::free_tcp_port()) + "/x");
    ASSERT_TRUE(connection.has_value());
    DevinSession session = session_with_key();
    auto envelope = devin_prepare(session, *connection, writer_message({}));
    ASSERT_FALSE(envelope.has_value());
    EXPECT_EQ(envelope.error().kind, http::TransportErrorKind::Network);
    EXPECT_EQ(session.retry_hint, (DevinRetryHint{DevinRetryHint::State::None, 0}));
    EXPECT_TRUE(session.assign_client.has_value());
    EXPECT_EQ(session.assign_client->origin.path, "/exa.api_server_pb.ApiServerService/AssignModel");
}

TEST(DevinPrepare, RetryAfterValues)
{
    const std::pair<std::optional<std::string_view>, std::optional<uint32_t>> cases[] = {
        {"30", 30},           {"+30", 30},          {"  +30 ", 30},         {"0", 0},
        {"4294967295", 4294967295u}, {"4294967296", std::nullopt}, {"-30", std::nullopt}, {"+", std::nullopt},
        {"", std::nullopt},   {"30s", std::nullopt}, {"3 0", std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const auto& [header, seconds] : cases)
        EXPECT_EQ(devin_retry_after_seconds(header), seconds) << header.value_or("(absent)");
}

TEST(DevinEnvelope, LengthIsBigEndianAfterAZeroFlag)
{
    const std::string message(300, 'x');
    std::string envelope;
    connect_envelope_write(envelope, message);
    EXPECT_EQ(to_hex(envelope.substr(0, 5)), "000000012c");
    EXPECT_EQ(envelope.substr(5), message);
    std::string empty;
    connect_envelope_write(empty, "");
    EXPECT_EQ(to_hex(empty), "0000000000");
}

TEST(DevinSessionNew, TokenAndIdFromRandomUuids)
{
    const DevinSession session = devin_session_new();
    ASSERT_EQ(session.session_token.size(), SESSION_TOKEN_LENGTH);
    EXPECT_EQ(session.session_token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(session.session_token, std::string(SESSION_TOKEN_LENGTH, '0'));
    EXPECT_EQ(session.session_id.size(), 36u);
    EXPECT_FALSE(session.assign_client.has_value());
    EXPECT_FALSE(session.assignment.has_value());
    EXPECT_EQ(session.retry_hint, DevinRetryHint{});
    EXPECT_GE(session.envelope_buffer.capacity(), 4096u);
}

TEST(DevinSessionNew, FailingRandomnessGivesZerosAndNoId)
{
    // Fails from the n-th UUID on; 23 are needed for the token and one more for the id.
    const auto failing_from = [](int n) {
        return UuidSource([count = 0, n]() mutable -> Result<std::string> {
            if (count++ >= n)
                return std::unexpected(Error(ErrorKind::Io, "no randomness"));
            return std::string("0123abcd-0123-4567-89ab-0123456789ef");
        });
    };
    const std::string zeros(SESSION_TOKEN_LENGTH, '0');
    EXPECT_EQ(devin_session_new(failing_from(0)).session_token, zeros);
    EXPECT_EQ(devin_session_new(failing_from(22)).session_token, zeros);
    const DevinSession no_id = devin_session_new(failing_from(23));
    EXPECT_EQ(no_id.session_token.substr(0, 40), "0123abcd0123456789ab0123456789ef0123abcd");
    EXPECT_EQ(no_id.session_token.size(), SESSION_TOKEN_LENGTH);
    EXPECT_EQ(no_id.session_id, "");
    EXPECT_EQ(devin_session_new(failing_from(24)).session_id, "0123abcd-0123-4567-89ab-0123456789ef");
}

} // namespace
} // namespace quarnel::ai::devin
