// tests/core/agent_conn_peer.cpp: the scripted Python model provider.
#include "tests/core/agent_conn_peer.h"

#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quarnel::test {

namespace {

// Runs a scripted model provider as a Python child process and builds the streamed answers it
// sends. The constructor passes the answers as JSON on the script's stdin and waits for a port
// file; requests() writes a stop file, joins the thread and reads back what the script saved. The
// two sides share only the temporary directory. The script renames port.tmp to port so that a
// half-written number is never read, and its 0.1 second timeout lets it notice the stop file while
// idle. Once the answers run out the last one repeats, so at least one is needed.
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
        base = os.path.join(out, "req-%d" % n)
        with open(base + ".path", "w") as f:
            f.write(self.path)
        with open(base + ".head", "w") as f:
            for name, value in self.headers.items():
                f.write("%s: %s\n" % (name.lower(), value))
        with open(base + ".body", "wb") as f:
            f.write(body)
        status, ctype, text = answers[min(n, len(answers) - 1)]
        data = text.encode()
        self.send_response(status)
        self.send_header("content-type", ctype)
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

// Quotes text for the config and the event bodies. Bytes from 0x20 up pass through unchanged apart
// from the quote and the backslash, so UTF-8 sequences stay whole.
std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Without the cast, a platform with signed char would see bytes from 0x80 up as negative
        // and escape them as control characters.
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

// A file that can't be opened gives an empty string rather than an error.
std::string slurp(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

ModelHost::ModelHost(std::vector<ModelAnswer> answers)
{
    std::string config = "{\"dir\":" + json_string(m_dir.path().string()) + ",\"answers\":[";
    for (size_t i = 0; i < answers.size(); ++i)
        config += (i ? "," : "") + std::string("[") + std::to_string(answers[i].status) + ","
            + json_string(answers[i].content_type) + "," + json_string(answers[i].body) + "]";
    config += "]}";
    // The thread blocks until the script exits. The config is captured by copy because the
    // constructor may return first, and m_err may be read only after the join.
    m_thread = std::thread([this, config] { m_err = run_python(HOST_SCRIPT, config).err; });
    // Set-up only: the host writes its port once it listens.
    for (int i = 0; i < 400 && m_port == 0; ++i) {
        // Opened afresh on each try, since the file may not exist yet. A failed read leaves m_port
        // at 0, so the loop goes on for up to 400 waits of 25 ms, about 10 seconds.
        std::ifstream file(m_dir / "port");
        if (!(file >> m_port))
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_NE(m_port, 0) << "the model host did not start";
}

// Joins through requests() if the test has not done so; destroying a joinable std::thread would
// end the process.
ModelHost::~ModelHost() { requests(); }

std::string ModelHost::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<ModelRequest> ModelHost::requests()
{
    if (!m_joined) {
        // The temporary stream closes at the end of this statement, so the stop file exists before
        // the join starts to wait.
        std::ofstream(m_dir / "stop") << "stop";
        m_thread.join();
        m_joined = true;
        EXPECT_TRUE(m_err.empty()) << m_err;
        // The script writes the count after its loop ends, so it is complete once the join
        // returns. A missing file reads as 0 and leaves the list empty.
        const int count = std::atoi(slurp(m_dir / "count").c_str());
        for (int n = 0; n < count; ++n) {
            const std::filesystem::path base = m_dir / ("req-" + std::to_string(n));
            m_requests.push_back({slurp(base.string() + ".path"), slurp(base.string() + ".head"),
                                  slurp(base.string() + ".body")});
        }
    }
    return m_requests;
}

std::string chat_sse_answer(const std::vector<std::string>& pieces)
{
    std::string out;
    for (const std::string& piece : pieces)
        out += "data: {\"id\":\"c1\",\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{\"content\":"
            + json_string(piece) + "}}]}\n\n";
    // The closing chunk has an empty delta and carries the finish reason and the usage together.
    out += "data: {\"id\":\"c1\",\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}],"
           "\"usage\":{\"prompt_tokens\":11,\"completion_tokens\":7}}\n\n";
    out += "data: [DONE]\n\n";
    return out;
}

// The text block is opened and closed even when pieces is empty, which gives an answer with one
// empty block. Each event ends with a blank line, as the SSE format requires.
std::string anthropic_sse_answer(const std::vector<std::string>& pieces)
{
    std::string out = "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m1\",\"model\":"
                      "\"claude-x\",\"usage\":{\"input_tokens\":5,\"output_tokens\":1}}}\n\n"
                      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
                      "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n";
    for (const std::string& piece : pieces)
        out += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
               "\"text_delta\",\"text\":" + json_string(piece) + "}}\n\n";
    out += "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
           "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
           "\"usage\":{\"output_tokens\":9}}\n\n"
           "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    return out;
}

} // namespace quarnel::test
