// tests/support/answer_host.cpp: the scripted Python service.
#include "tests/support/answer_host.h"

#include "tests/support/run_program.h"
#include "tests/support/read_file.h"
#include "text/hex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quarnel::test {

namespace {

// Reads its whole configuration from stdin, then serves one request at a time, which keeps the
// req-N numbers in arrival order. A path in `routes` wins and uses up no scripted answer; the 404
// applies only when the "answers" key is absent. The port file is written under another name and
// renamed, so a reader never sees half a number. Between requests it looks for the file "stop" at
// least about every 0.1 s, gives up after 120 s, and writes "count" last. The request log is
// silenced to keep stderr for real errors.
constexpr const char* HOST_SCRIPT = R"PY(
import sys, json, http.server, time, os, base64
config = json.loads(sys.stdin.read())
answers = config.get("answers", [])
out = config["dir"]
seen = [0]
taken = [0]
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def answer(self):
        length = int(self.headers.get("content-length", "0"))
        body = self.rfile.read(length) if length else b""
        n = seen[0]
        seen[0] += 1
        base = os.path.join(out, "req-%d" % n)
        summary = [self.path, self.headers.get("content-type", ""), body.decode("utf-8", "replace")]
        if self.headers.get("authorization") is not None:
            summary.append(self.headers.get("authorization"))
        with open(base + ".method", "w") as f:
            f.write(self.command)
        with open(base + ".path", "w") as f:
            f.write(self.path)
        with open(base + ".head", "w") as f:
            for name, value in self.headers.items():
                f.write("%s: %s\n" % (name.lower(), value))
        with open(base + ".body", "wb") as f:
            f.write(body)
        with open(base + ".summary", "w") as f:
            f.write(json.dumps(summary))
        routes = config.get("routes", {})
        if self.path in routes or "answers" not in config:
            answer = routes.get(self.path, {"status": 404, "type": "application/json", "body": "no route",
                                            "headers": []})
        else:
            answer = answers[min(taken[0], len(answers) - 1)]
            taken[0] += 1
        text = answer["body"]
        if text.startswith("base64:"):
            data = base64.urlsafe_b64decode(text[7:] + "=" * (-len(text[7:]) % 4))
        elif text.startswith("hex:"):
            data = bytes.fromhex(text[4:])
        else:
            data = text.encode()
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
    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = answer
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

} // namespace

std::string json_quote(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Without the cast a signed char would make bytes from 0x80 up negative, and they would be
        // escaped as control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
            out += "\\u00";
            text::hex_push_byte(out, static_cast<uint8_t>(c));
            continue;
        }
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

namespace {

// The keys and the [name, value] pairs must match what the script reads: it looks up status, type,
// body and headers without defaults.
std::string answer_json(const HostAnswer& answer)
{
    std::string out = "{\"status\":" + std::to_string(answer.status) + ",\"type\":" + json_quote(answer.content_type)
        + ",\"body\":" + json_quote(answer.body) + ",\"headers\":[";
    for (size_t h = 0; h < answer.headers.size(); ++h)
        out += (h ? "," : "") + std::string("[") + json_quote(answer.headers[h].first) + ","
            + json_quote(answer.headers[h].second) + "]";
    return out + "]}";
}

} // namespace

// The script repeats the last answer once the list has run out, so the list needs at least one
// answer if a request is to come.
AnswerHost::AnswerHost(const std::vector<HostAnswer>& answers)
{
    std::string config = "{\"dir\":" + json_quote(m_dir.path().string()) + ",\"answers\":[";
    for (size_t i = 0; i < answers.size(); ++i)
        config += (i ? "," : "") + answer_json(answers[i]);
    start(config + "]}");
}

// Both keys are sent, so a path outside `routes` takes the next scripted answer and not a 404.
AnswerHost::AnswerHost(const std::vector<HostAnswer>& answers, const std::map<std::string, HostAnswer>& routes)
{
    std::string config = "{\"dir\":" + json_quote(m_dir.path().string()) + ",\"answers\":[";
    for (size_t i = 0; i < answers.size(); ++i)
        config += (i ? "," : "") + answer_json(answers[i]);
    config += "],\"routes\":{";
    bool first = true;
    for (const auto& [path, answer] : routes) {
        config += (first ? "" : ",") + json_quote(path) + ":" + answer_json(answer);
        first = false;
    }
    start(config + "}}");
}

AnswerHost::AnswerHost(const std::map<std::string, HostAnswer>& routes)
{
    // The "answers" key is left out altogether, not sent as an empty list, since its absence is
    // what makes the script answer 404 to an unlisted path.
    std::string config = "{\"dir\":" + json_quote(m_dir.path().string()) + ",\"routes\":{";
    bool first = true;
    for (const auto& [path, answer] : routes) {
        config += (first ? "" : ",") + json_quote(path) + ":" + answer_json(answer);
        first = false;
    }
    start(config + "}}");
}

void AnswerHost::start(const std::string& config)
{
    // The configuration is captured by copy because the constructors pass a temporary that is gone
    // before the thread ends. The thread writes m_err, so nothing may read that before the join.
    // It also keeps `this`, so the object must stay in place while the host runs.
    m_thread = std::thread([this, config] { m_err = run_python(HOST_SCRIPT, config).err; });
    // Set-up only: the host writes its port once it listens.
    for (int i = 0; i < 400 && m_port == 0; ++i) {
        // Until the file exists the read fails and m_port stays 0, which keeps the loop going for
        // up to 400 * 25 ms = 10 s.
        std::ifstream file(m_dir / "port");
        if (!(file >> m_port))
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_NE(m_port, 0) << "the answer host did not start";
}

// Joins the thread if the test never asked for the requests; destroying a std::thread that is
// still joinable would end the program. The members, the folder among them, are destroyed only
// after this.
AnswerHost::~AnswerHost() { requests(); }

// The path is appended as it is, so it must begin with "/". Routes are matched against it with its
// query.
std::string AnswerHost::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string HostRequest::header(const std::string& name) const
{
    size_t from = 0;
    while (from < headers.size()) {
        // When no newline follows, find gives npos and the minimum turns that into the end of the
        // text, so a last line without one is still read.
        const size_t end = std::min(headers.find('\n', from), headers.size());
        const std::string_view line = std::string_view(headers).substr(from, end - from);
        // The length test ensures that two characters follow the name. Requiring ": " there keeps
        // "content" from matching "content-type: text/plain". The first match wins, and letter
        // case must agree.
        if (line.size() > name.size() + 1 && line.starts_with(name) && line.substr(name.size(), 2) == ": ")
            return std::string(line.substr(name.size() + 2));
        from = end + 1;
    }
    return {};
}

// The first call ends the host, so it belongs after the last request the test makes. Later calls
// return the same list, which no longer changes.
const std::vector<HostRequest>& AnswerHost::requests()
{
    if (!m_joined) {
        std::ofstream(m_dir / "stop") << "stop";
        // The join has to come before the lines below: the script writes its count only after its
        // serving loop, and m_err is filled when the Python run returns.
        m_thread.join();
        m_joined = true;
        // Anything Python wrote to stderr, such as a traceback from a handler, fails the test
        // here.
        EXPECT_TRUE(m_err.empty()) << m_err;
        const int count = std::atoi(read_file(m_dir / "count").c_str());
        for (int n = 0; n < count; ++n) {
            const std::string base = (m_dir / ("req-" + std::to_string(n))).string();
            // The order follows the fields of HostRequest: method, path, headers, body, summary.
            m_requests.push_back({read_file(base + ".method"), read_file(base + ".path"), read_file(base + ".head"),
                                  read_file(base + ".body"), read_file(base + ".summary")});
        }
    }
    return m_requests;
}

} // namespace quarnel::test
