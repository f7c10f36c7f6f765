// tests/cli/oauth_host.cpp: the scripted Python sign-in service.
#include "tests/cli/oauth_host.h"

#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace quarnel::test {

namespace {

constexpr const char* HOST_SCRIPT = R"PY(
import sys, json, http.server, time, base64
config = json.loads(sys.stdin.read())
answers = config["answers"]
seen = []
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def do_POST(self):
        length = int(self.headers.get("content-length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        record = [self.path, self.headers.get("content-type", ""), body]
        if self.headers.get("authorization") is not None:
            record.append(self.headers.get("authorization"))
        seen.append(record)
        status, text = answers[min(len(seen), len(answers)) - 1]
        data = (base64.urlsafe_b64decode(text[7:] + "=" * (-len(text[7:]) % 4)) if text.startswith("base64:")
                else text.encode())
        self.send_response(status)
        self.send_header("content-type", config.get("content_type", "application/json"))
        self.send_header("content-length", str(len(data)))
        self.send_header("connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True
    def do_GET(self): self.do_POST()
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
server.timeout = 0.2
with open(config["port_file"] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(config["port_file"] + ".tmp", config["port_file"])
deadline = time.time() + 60
while time.time() < deadline and not os.path.exists(config["stop_file"]):
    server.handle_request()
for s in seen:
    print(json.dumps(s))
)PY";

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) {
            static constexpr char HEX[] = "0123456789abcdef";
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 15];
            continue;
        }
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

OAuthHost::OAuthHost(std::vector<std::pair<int, std::string>> answers)
{
    std::string config = "{\"port_file\":" + json_string((m_dir / "port").string())
        + ",\"stop_file\":" + json_string((m_dir / "stop").string()) + ",\"answers\":[";
    for (size_t i = 0; i < answers.size(); ++i)
        config += (i ? "," : "") + std::string("[") + std::to_string(answers[i].first) + ","
            + json_string(answers[i].second) + "]";
    config += "]}";
    m_thread = std::thread([this, config] {
        const ProgramOutput out = run_python(HOST_SCRIPT, config);
        m_out = out.out;
        m_err = out.err;
    });
    // Set-up only: the host writes its port once it listens.
    for (int i = 0; i < 400 && m_port == 0; ++i) {
        std::ifstream file(m_dir / "port");
        if (!(file >> m_port))
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_NE(m_port, 0) << "the OAuth host did not start";
}

OAuthHost::~OAuthHost() { requests(); }

std::string OAuthHost::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> OAuthHost::requests()
{
    if (!m_joined) {
        std::ofstream(m_dir / "stop") << "stop";
        m_thread.join();
        m_joined = true;
        EXPECT_TRUE(m_err.empty()) << m_err;
    }
    return output_lines(m_out);
}

} // namespace quarnel::test
