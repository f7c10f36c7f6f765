// tests/core/catalog_refresh_host.h: a Python HTTP server on loopback standing in for a
// provider's model-list address: it answers every GET with one status and body and records the
// paths and authorization headers it was sent.
#pragma once

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace quarnel::test {

class ModelListHost {
public:
    ModelListHost(int status, std::string body)
    {
        std::ofstream(m_dir / "body", std::ios::binary) << body;
        const std::string config = "{\"dir\":\"" + m_dir.path().string() + "\",\"status\":" + std::to_string(status) + "}";
        m_thread = std::thread([this, config] {
            const ProgramOutput out = run_python(SCRIPT, config);
            m_out = out.out;
            m_err = out.err;
        });
        // Set-up only: the host writes its port once it listens.
        for (int i = 0; i < 400 && m_port == 0; ++i) {
            std::ifstream file(m_dir / "port");
            if (!(file >> m_port))
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        EXPECT_NE(m_port, 0) << "the model-list host did not start";
    }
    ~ModelListHost() { requests(); }
    ModelListHost(const ModelListHost&) = delete;
    ModelListHost& operator=(const ModelListHost&) = delete;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // Stops the host; one line per request: "PATH AUTHORIZATION".
    std::vector<std::string> requests()
    {
        if (!m_joined) {
            std::ofstream(m_dir / "stop") << "stop";
            m_thread.join();
            m_joined = true;
            EXPECT_TRUE(m_err.empty()) << m_err;
        }
        return output_lines(m_out);
    }

private:
    static constexpr const char* SCRIPT = R"PY(
import sys, json, os, time, http.server
config = json.loads(sys.stdin.read())
folder = config["dir"]
body = open(os.path.join(folder, "body"), "rb").read()
seen = []
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def do_GET(self):
        seen.append(self.path + " " + self.headers.get("authorization", ""))
        self.send_response(config["status"])
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(body)))
        self.send_header("connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
server.timeout = 0.2
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
deadline = time.time() + 60
while time.time() < deadline and not os.path.exists(os.path.join(folder, "stop")):
    server.handle_request()
for line in seen:
    print(line)
)PY";

    TempDir m_dir;
    std::thread m_thread;
    std::string m_out;
    std::string m_err;
    int m_port = 0;
    bool m_joined = false;
};

} // namespace quarnel::test
