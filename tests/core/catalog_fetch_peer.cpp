// tests/core/catalog_fetch_peer.cpp: the scripted Python model-list service.
#include "tests/core/catalog_fetch_peer.h"

#include "json/text.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace quarnel::test {

namespace {

// Runs a small model-list service in a Python child process and reports the requests it got.
// Answers are chosen by exact request path, query included, for GET and POST alike; an unknown
// path gets a 404. A route text starting with "hex:" is decoded and sent as raw bytes. Unlike the
// port and the stop signal, which go through files, the requests come back on the script's stdout
// as one JSON object per line, printed only after the server loop ends, so requests() has to stop
// the host before it can parse them.
constexpr const char* PEER_SCRIPT = R"PY(
import sys, json, http.server, time, os
config = json.loads(sys.stdin.read())
routes = config["routes"]
seen = []
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def answer(self):
        length = int(self.headers.get("content-length", "0"))
        body = self.rfile.read(length) if length else b""
        headers = "".join(k.lower() + ": " + v + "\n" for k, v in self.headers.items())
        seen.append({"method": self.command, "path": self.path, "headers": headers, "body": body.hex()})
        status, text = routes.get(self.path, [404, "no route"])
        data = bytes.fromhex(text[4:]) if text.startswith("hex:") else text.encode()
        self.send_response(status)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(data)))
        self.send_header("connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True
    def do_GET(self): self.answer()
    def do_POST(self): self.answer()
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
server.timeout = 0.2
with open(config["port_file"] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(config["port_file"] + ".tmp", config["port_file"])
deadline = time.time() + 120
while time.time() < deadline and not os.path.exists(config["stop_file"]):
    server.handle_request()
for s in seen:
    print(json.dumps(s))
)PY";

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Compared as unsigned so that bytes from 0x80 up are copied as they are, even where char
        // is signed.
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

// Undoes the hex form in which the script prints bodies, used so that arbitrary bytes survive the
// JSON line. "4869" gives "Hi"; a last digit without a partner is dropped.
std::string from_hex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(json::hex_digit_value(hex[i]) * 16 + json::hex_digit_value(hex[i + 1])));
    return out;
}

} // namespace

CatalogPeer::CatalogPeer(std::map<std::string, std::pair<int, std::string>> routes)
{
    std::string config = "{\"port_file\":" + json_string((m_dir / "port").string())
        + ",\"stop_file\":" + json_string((m_dir / "stop").string()) + ",\"routes\":{";
    bool first = true;
    for (const auto& [path, answer] : routes) {
        // One route reads "/v1/models":[200,"..."], matching the status and text pair the script
        // unpacks.
        config += (first ? "" : ",") + json_string(path) + ":[" + std::to_string(answer.first) + ","
            + json_string(answer.second) + "]";
        first = false;
    }
    config += "}}";
    // Both outputs are stored when the script exits, so they may be read only after the join.
    m_thread = std::thread([this, config] {
        const ProgramOutput out = run_python(PEER_SCRIPT, config);
        m_out = out.out;
        m_err = out.err;
    });
    // Set-up only: the server writes its port once it listens.
    for (int i = 0; i < 2400 && m_port == 0; ++i) {
        // Up to 2400 tries with 25 ms between them, about 60 seconds, before the check below
        // fails.
        std::ifstream file(m_dir / "port");
        if (!(file >> m_port))
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_NE(m_port, 0) << "the model-list peer did not start";
}

CatalogPeer::~CatalogPeer() { requests(); }

std::string CatalogPeer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

// Stops the service on the first call and parses its output once; later calls, the destructor's
// included, return the stored list.
std::vector<CatalogPeerRequest> CatalogPeer::requests()
{
    if (m_joined)
        return m_requests;
    std::ofstream(m_dir / "stop") << "stop";
    m_thread.join();
    m_joined = true;
    EXPECT_TRUE(m_err.empty()) << m_err;
    // Line breaks inside the headers text are escaped by json.dumps, so each output line is one
    // whole request.
    for (const std::string& line : output_lines(m_out)) {
        CatalogPeerRequest request;
        request.method = json::json_object_get_string(line, "method").value_or("");
        request.path = json::json_object_get_string(line, "path").value_or("");
        request.body = from_hex(json::json_object_get_string(line, "body").value_or(""));
        const std::string headers = json::json_object_get_string(line, "headers").value_or("");
        size_t from = 0;
        while (from < headers.size()) {
            const size_t end = headers.find('\n', from);
            // When no line break is left, end is npos and the huge length is cut to the rest of
            // the text.
            const std::string header = headers.substr(from, end - from);
            // Splits at the first ": ", so a value that contains the same characters stays whole.
            // A name that occurs twice keeps its last value.
            const size_t colon = header.find(": ");
            if (colon != std::string::npos)
                request.headers[header.substr(0, colon)] = header.substr(colon + 2);
            from = end == std::string::npos ? headers.size() : end + 1;
        }
        m_requests.push_back(std::move(request));
    }
    return m_requests;
}

} // namespace quarnel::test
