// tests/ai/http_peers.h: real servers on loopback for the HTTP and TLS tests: the scripted
// Python server, nginx with its own configuration, and openssl s_server with certificates
// made in the test's own directory. Each peer is ended when its object is dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ai/http/connection.h"
#include "ai/http/transport_error.h"
#include "platform/tls.h"
#include "tests/support/peer_process.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

namespace quarnel::test {

void write_file(const std::filesystem::path& path, const std::string& text);

// One step of a scripted connection (see tests/peers/http_script_peer.py).
struct ScriptStep {
    std::string reply;
    bool half_close = false;
    bool close = false;
    bool silent = false;
    bool dribble = false;
    std::string unasked; // sent a moment after the reply, with no request for it
};

struct ScriptedRequest {
    int conn;
    std::string head;
    size_t body_length;
};

class ScriptPeer {
public:
    explicit ScriptPeer(const std::vector<std::vector<ScriptStep>>& connections);
    uint16_t port() const { return m_port; }
    std::string url(const std::string& path = "/") const;
    int accepts() const;
    std::vector<ScriptedRequest> requests() const;

private:
    TempDir m_dir;
    uint16_t m_port;
    std::unique_ptr<PeerProcess> m_process;
};

// nginx serving `server_body` (the inside of one server block, the listen line added) from the
// files of its own root directory `root()`. The access log line of each request is
// "$connection $request_method $uri $status".
class NginxPeer {
public:
    explicit NginxPeer(const std::string& server_body, const std::string& listen_suffix = "");
    // Write site files before the first request.
    std::filesystem::path root() const { return m_dir / "root"; }
    std::filesystem::path dir() const { return m_dir.path(); }
    uint16_t port() const { return m_port; }
    // Distinct connection numbers in the access log: how many connections nginx accepted that
    // carried requests.
    size_t connections_used() const;
    size_t requests_logged() const;
    // nginx writes a request's log line after its answer has gone out, so a client can hold the
    // answer before the line exists: waits (at most 10 s) until the log holds `requests` lines.
    void await_logged(size_t requests) const;
    void start();

private:
    TempDir m_dir;
    uint16_t m_port;
    std::string m_server_body;
    std::string m_listen_suffix;
    std::unique_ptr<PeerProcess> m_process;
};

// A certificate authority and a leaf for `names` (subjectAltName entries such as
// "DNS:localhost,IP:127.0.0.1"), made with openssl in `dir`. `days` < 0 makes an expired leaf.
struct TestCertificates {
    std::string ca_pem;
    std::filesystem::path leaf_cert;
    std::filesystem::path leaf_key;
};
TestCertificates make_test_certificates(const std::filesystem::path& dir, const std::string& names, bool expired = false);

// openssl s_server with the given extra arguments, answering in -www mode.
class TlsServerPeer {
public:
    TlsServerPeer(const TestCertificates& certs, const std::vector<std::string>& extra_args);
    uint16_t port() const { return m_port; }

private:
    TempDir m_dir;
    uint16_t m_port;
    std::unique_ptr<PeerProcess> m_process;
};

} // namespace quarnel::test

namespace quarnel::ai::http {

// Connects to `host`:`port` over TLS with `config` and runs the handshake (20 s at most); the
// connection when it succeeded.
HttpResult<HttpConnection> tls_handshake_with(const std::string& host, uint16_t port, const platform::TlsClientConfig& config);

// Readable failures in test output.
inline void PrintTo(const TransportError& error, std::ostream* out)
{
    *out << "TransportError{" << static_cast<int>(error.kind) << ", \"" << error.text << "\", " << error.status << "}";
}
} // namespace quarnel::ai::http
