// The process's idle connections: reused for GET to the same origin and addresses, at most four
// kept, against a local server that keeps connections alive.
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/web/host_resolver.h"
#include "tools/web/web_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace quarnel::tools::web {
namespace {

using platform::SocketAddress;

// Answers every request on a kept-alive connection and logs "CLIENT_PORT PATH" per request.
constexpr const char* KEEP_ALIVE_SCRIPT = R"PY(
import sys, os, time, http.server, socketserver
out = sys.stdin.read().strip()
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def do_GET(self):
        with open(os.path.join(out, "log"), "a") as f:
            f.write("%d %s\n" % (self.client_address[1], self.path))
        body = b"ok"
        self.send_response(200)
        self.send_header("content-type", "text/plain")
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
server = Server(("127.0.0.1", 0), Handler)
server.timeout = 0.1
with open(os.path.join(out, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(out, "port.tmp"), os.path.join(out, "port"))
deadline = time.time() + 60
while time.time() < deadline and not os.path.exists(os.path.join(out, "stop")):
    server.handle_request()
)PY";

class KeepAliveHost {
public:
    KeepAliveHost()
    {
        m_thread = std::thread([this] { (void)test::run_python(KEEP_ALIVE_SCRIPT, m_dir.path().string()); });
        for (int i = 0; i < 400 && m_port == 0; ++i) {
            std::ifstream file(m_dir / "port");
            if (!(file >> m_port))
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        EXPECT_NE(m_port, 0) << "the keep-alive host did not start";
    }
    ~KeepAliveHost()
    {
        std::ofstream(m_dir / "stop") << "";
        m_thread.join();
    }
    int port() const { return m_port; }
    // The client port of each request, in order.
    std::vector<std::string> connections() const
    {
        std::vector<std::string> out;
        std::ifstream log(m_dir / "log");
        for (std::string port, path; log >> port >> path;)
            out.push_back(port);
        return out;
    }

private:
    test::TempDir m_dir;
    std::thread m_thread;
    int m_port = 0;
};

std::expected<WebResponse, WebFetchError> get(const std::string& url)
{
    return web_client_request(WebRequest{"GET", url, {}, {}, nullptr,
                                         std::chrono::steady_clock::now() + std::chrono::seconds(20), RefusePrivate::No});
}

TEST(WebPool, IdleConnectionsAreReusedAndAtMostFourKept)
{
    test::host_resolver_set([](std::string_view, uint16_t port) -> Result<std::vector<SocketAddress>> {
        return std::vector<SocketAddress>{*SocketAddress::from_literal("127.0.0.1", port)};
    });
    KeepAliveHost host;
    const std::string port = std::to_string(host.port());
    ASSERT_TRUE(get("http://h1.test:" + port + "/a"));
    ASSERT_TRUE(get("http://h1.test:" + port + "/b"));
    for (const char* name : {"h2", "h3", "h4", "h5"})
        ASSERT_TRUE(get(std::string("http://") + name + ".test:" + port + "/c"));
    // Four are kept: h2's, the oldest of them, is still there; h1's, a fifth, was closed.
    ASSERT_TRUE(get("http://h2.test:" + port + "/d"));
    ASSERT_TRUE(get("http://h1.test:" + port + "/e"));
    ASSERT_TRUE(get("http://h5.test:" + port + "/f"));
    const std::vector<std::string> seen = host.connections();
    ASSERT_EQ(seen.size(), 9u);
    EXPECT_EQ(seen[0], seen[1]); // the second GET went over the first one's connection
    EXPECT_EQ(seen[6], seen[2]);
    EXPECT_NE(seen[7], seen[0]);
    EXPECT_EQ(seen[8], seen[5]);
    test::host_resolver_set(nullptr);
}

} // namespace
} // namespace quarnel::tools::web
