// tests/core/agent_loop_peer.cpp: the scripted Python model provider of the loop's tests.
#include "tests/core/agent_loop_peer.h"

#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quarnel::test {

namespace {

// Serves scripted answers for whole agent turns from a Python child process, and builds those
// answers in two provider dialects. A LoopHost sends its script as JSON on stdin, learns the port
// from a file, and on bodies() stops the child and collects the saved request bodies by number.
// The script picks answers by arrival order, not by path, and repeats the last one when they run
// out, so the list must not be empty. Control passes through files in the temporary directory,
// which must last until the thread is joined.
constexpr const char* HOST_SCRIPT = R"PY(
import sys, json, http.server, time, os
config = json.loads(sys.stdin.read())
answers = config["answers"]
out = config["dir"]
seen = [0]
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def do_POST(self):
        length = int(self.headers.get("content-length", "0"))
        body = self.rfile.read(length)
        n = seen[0]
        seen[0] += 1
        with open(os.path.join(out, "req-%d.body" % n), "wb") as f:
            f.write(body)
        answer = answers[min(n, len(answers) - 1)]
        data = answer["body"].encode()
        self.send_response(answer["status"])
        self.send_header("content-type", answer["type"])
        for name, value in answer["headers"]:
            self.send_header(name, value)
        self.send_header("content-length", str(len(data)))
        self.send_header("connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = True
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
server.timeout = 0.1
with open(os.path.join(out, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(out, "port.tmp"), os.path.join(out, "port"))
deadline = time.time() + 120
while time.time() < deadline and not os.path.exists(os.path.join(out, "stop")):
    server.handle_request()
with open(os.path.join(out, "count"), "w") as f:
    f.write(str(seen[0]))
)PY";

// Gives an empty string when the file can't be opened, which bodies() then reads as a count of 0.
std::string slurp(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

// Returns the text with its surrounding quotes, ready to be placed as a JSON value. It serves both
// the host's config and the nested JSON in the streamed events.
std::string json_quote(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        // The cast keeps UTF-8 bytes, which are negative where char is signed, out of the
        // control-character branch.
        if (static_cast<unsigned char>(c) < 0x20) {
            static constexpr char HEX[] = "0123456789abcdef";
            out += "\\u00";
            out += HEX[(c >> 4) & 15];
            out += HEX[c & 15];
            continue;
        }
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Returns once the host listens or the wait runs out, so url() has a usable port only if the check
// at the end passed.
LoopHost::LoopHost(std::vector<LoopAnswer> answers)
{
    std::string config = "{\"dir\":" + json_quote(m_dir.path().string()) + ",\"answers\":[";
    for (size_t i = 0; i < answers.size(); ++i) {
        // Each answer becomes an object whose keys the script looks up by name. A 429 with one
        // extra header gives
        // {"status":429,"type":"text/event-stream","body":"","headers":[["retry-after","1"]]}.
        config += (i ? "," : "") + std::string("{\"status\":") + std::to_string(answers[i].status)
            + ",\"type\":" + json_quote(answers[i].content_type) + ",\"body\":" + json_quote(answers[i].body)
            + ",\"headers\":[";
        // Headers go as an array of pairs, not an object, so their order and repeated names
        // survive.
        for (size_t h = 0; h < answers[i].headers.size(); ++h)
            config += (h ? "," : "") + std::string("[") + json_quote(answers[i].headers[h].first) + ","
                + json_quote(answers[i].headers[h].second) + "]";
        config += "]}";
    }
    config += "]}";
    // The lambda writes m_err through this while the child runs, so nothing else may touch that
    // member before the join.
    m_thread = std::thread([this, config] { m_err = run_python(HOST_SCRIPT, config).err; });
    // Set-up only: the host writes its port once it listens.
    for (int i = 0; i < 400 && m_port == 0; ++i) {
        // No port file or no number in it leaves m_port at 0 and leads to another 25 ms wait, at
        // most 400 times.
        std::ifstream file(m_dir / "port");
        if (!(file >> m_port))
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // A non-fatal check, because GoogleTest's fatal assertions can't be used in a constructor.
    EXPECT_NE(m_port, 0) << "the model host did not start";
}

// Stops the child and joins the thread before the members are destroyed, also when a test never
// asked for the bodies.
LoopHost::~LoopHost() { bodies(); }

std::string LoopHost::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

// The first call ends the host, so later requests to its url find no server. Further calls return
// the same stored list.
std::vector<std::string> LoopHost::bodies()
{
    if (!m_joined) {
        // The stop file must come before the join: the script looks for it between requests and
        // would otherwise run until its own 120 second deadline.
        std::ofstream(m_dir / "stop") << "stop";
        m_thread.join();
        m_joined = true;
        // Anything the script printed to its error stream, such as a Python traceback, fails the
        // test here.
        EXPECT_TRUE(m_err.empty()) << m_err;
        const int count = std::atoi(slurp(m_dir / "count").c_str());
        for (int n = 0; n < count; ++n)
            m_bodies.push_back(slurp(m_dir / ("req-" + std::to_string(n) + ".body")));
    }
    return m_bodies;
}

// The call parameters are used only when end is ToolCall. With no pieces the stream holds just the
// call, if there is one, and the closing chunk.
std::string chat_answer(const std::vector<std::string>& pieces, AnswerEnd end, const std::string& call_id,
                        const std::string& call_name, const std::string& call_args, unsigned long long prompt_tokens)
{
    std::string out;
    for (const std::string& piece : pieces)
        out += "data: {\"id\":\"c1\",\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{\"content\":"
            + json_quote(piece) + "}}]}\n\n";
    // The whole call travels in one chunk. Its arguments are JSON text inside a JSON string, so
    // {"a":1} is sent as "{\"a\":1}".
    if (end == AnswerEnd::ToolCall)
        out += "data: {\"id\":\"c1\",\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,"
               "\"id\":" + json_quote(call_id) + ",\"type\":\"function\",\"function\":{\"name\":"
            + json_quote(call_name) + ",\"arguments\":" + json_quote(call_args) + "}}]}}]}\n\n";
    const char* reason = end == AnswerEnd::Stop     ? "stop"
                         : end == AnswerEnd::Length  ? "length"
                         : end == AnswerEnd::Refusal ? "content_filter"
                                                     : "tool_calls";
    out += "data: {\"id\":\"c1\",\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\""
        + std::string(reason) + "\"}],\"usage\":{\"prompt_tokens\":" + std::to_string(prompt_tokens)
        + ",\"completion_tokens\":7}}\n\n";
    out += "data: [DONE]\n\n";
    return out;
}

// Here the input tokens are reported in the first event and the output tokens near the end, while
// chat_answer puts both in its last chunk.
std::string anthropic_answer(const std::vector<std::string>& pieces, AnswerEnd end, const std::string& call_id,
                             const std::string& call_name, const std::string& call_args, unsigned long long input_tokens)
{
    std::string out = "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m1\",\"model\":"
                      "\"claude-x\",\"usage\":{\"input_tokens\":" + std::to_string(input_tokens)
        + ",\"output_tokens\":1}}}\n\n";
    uint32_t index = 0;
    // Without pieces no text block is sent and index stays 0, so a tool call becomes block 0;
    // after text it becomes block 1.
    if (!pieces.empty()) {
        out += "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
               "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n";
        for (const std::string& piece : pieces)
            out += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
                   "\"text_delta\",\"text\":" + json_quote(piece) + "}}\n\n";
        out += "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n";
        index = 1;
    }
    if (end == AnswerEnd::ToolCall) {
        const std::string at = std::to_string(index);
        out += "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":" + at
            + ",\"content_block\":{\"type\":\"tool_use\",\"id\":" + json_quote(call_id) + ",\"name\":"
            + json_quote(call_name) + ",\"input\":{}}}\n\n";
        // The block opens with an empty input object, and the real arguments follow as one
        // input_json_delta holding the JSON as a string.
        out += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":" + at
            + ",\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":" + json_quote(call_args) + "}}\n\n";
        out += "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":" + at + "}\n\n";
    }
    // The same four endings as in chat_answer, in this dialect's words; ToolCall is the
    // fall-through case.
    const char* reason = end == AnswerEnd::Stop     ? "end_turn"
                         : end == AnswerEnd::Length  ? "max_tokens"
                         : end == AnswerEnd::Refusal ? "refusal"
                                                     : "tool_use";
    out += "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"" + std::string(reason)
        + "\"},\"usage\":{\"output_tokens\":9}}\n\n"
          "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    return out;
}

} // namespace quarnel::test
