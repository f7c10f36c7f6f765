// tests/ai/http_peers.cpp: starting and ending the loopback peers of the HTTP and TLS tests.
#include "tests/ai/http_peers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quarnel::test {

namespace {

std::string json_escape(const std::string& text)
{
    std::string out;
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The string value of "key" in one JSON line written by the Python peer (json.dumps escapes).
std::string json_field(const std::string& line, const std::string& key)
{
    const size_t at = line.find("\"" + key + "\": ");
    if (at == std::string::npos)
        return {};
    size_t i = at + key.size() + 4;
    if (line[i] != '"') {
        const size_t end = line.find_first_of(",}", i);
        return line.substr(i, end - i);
    }
    std::string out;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] != '\\') {
            out += line[i];
            continue;
        }
        const char e = line[++i];
        if (e == 'r')
            out += '\r';
        else if (e == 'n')
            out += '\n';
        else if (e == 't')
            out += '\t';
        else if (e == 'u') {
            out += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16));
            i += 4;
        } else
            out += e;
    }
    return out;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

void run_checked(const std::vector<std::string>& argv, const std::filesystem::path& dir)
{
    // Built before the fork: the child of a threaded process must not allocate.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[0] << " " << argv[1] << " failed";
}

} // namespace

void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

ScriptPeer::ScriptPeer(const std::vector<std::vector<ScriptStep>>& connections) : m_port(free_tcp_port())
{
    std::string script = "{\"connections\": [";
    for (size_t c = 0; c < connections.size(); ++c) {
        script += c ? ", [" : "[";
        for (size_t s = 0; s < connections[c].size(); ++s) {
            const ScriptStep& step = connections[c][s];
            script += s ? ", " : "";
            script += "{\"reply\": \"" + json_escape(step.reply) + "\"";
            script += step.half_close ? ", \"half_close\": true" : "";
            script += step.close ? ", \"close\": true" : "";
            script += step.silent ? ", \"silent\": true" : "";
            script += step.dribble ? ", \"dribble\": true" : "";
            script += step.unasked.empty() ? "" : ", \"unasked\": \"" + json_escape(step.unasked) + "\"";
            script += "}";
        }
        script += "]";
    }
    script += "]}";
    write_file(m_dir / "script.json", script);
    m_process = std::make_unique<PeerProcess>(
        std::vector<std::string>{"/usr/bin/python3", QUARNEL_SOURCE_DIR "/tests/peers/http_script_peer.py", std::to_string(m_port),
                                 (m_dir / "script.json").string(), (m_dir / "log.jsonl").string()},
        m_dir / "output.txt");
    // Not probed by connecting: a probe would take the script's first connection.
    m_process->wait_output("listening");
}

std::string ScriptPeer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

int ScriptPeer::accepts() const
{
    int count = 0;
    for (const auto& line : lines_of(read_file(m_dir / "log.jsonl")))
        count += json_field(line, "event") == "accept";
    return count;
}

std::vector<ScriptedRequest> ScriptPeer::requests() const
{
    std::vector<ScriptedRequest> out;
    for (const auto& line : lines_of(read_file(m_dir / "log.jsonl")))
        if (json_field(line, "event") == "request")
            out.push_back({std::stoi(json_field(line, "conn")), json_field(line, "head"),
                           std::stoul(json_field(line, "body_length"))});
    return out;
}

NginxPeer::NginxPeer(const std::string& server_body, const std::string& listen_suffix)
    : m_port(free_tcp_port()), m_server_body(server_body), m_listen_suffix(listen_suffix)
{
    std::filesystem::create_directories(root());
}

void NginxPeer::start()
{
    const std::string d = m_dir.path().string();
    std::string conf = "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + d + "/nginx.pid;\n"
        "error_log " + d + "/error.log;\nevents { worker_connections 64; }\nhttp {\n"
        "  client_body_temp_path " + d + "/body;\n  proxy_temp_path " + d + "/proxy;\n"
        "  fastcgi_temp_path " + d + "/fastcgi;\n  uwsgi_temp_path " + d + "/uwsgi;\n  scgi_temp_path " + d + "/scgi;\n"
        "  log_format conns '$connection $request_method $uri $status';\n"
        "  access_log " + d + "/access.log conns;\n  default_type text/plain;\n"
        "  server {\n    listen 127.0.0.1:" + std::to_string(m_port) + m_listen_suffix + ";\n    root " + root().string() + ";\n"
        + m_server_body + "\n  }\n}\n";
    write_file(m_dir / "nginx.conf", conf);
    m_process = std::make_unique<PeerProcess>(
        std::vector<std::string>{"nginx", "-p", d, "-c", d + "/nginx.conf"}, m_dir / "output.txt");
    m_process->wait_listening(m_port);
}

size_t NginxPeer::connections_used() const
{
    std::set<std::string> connections;
    for (const auto& line : lines_of(read_file(m_dir / "access.log")))
        connections.insert(line.substr(0, line.find(' ')));
    return connections.size();
}

size_t NginxPeer::requests_logged() const
{
    return lines_of(read_file(m_dir / "access.log")).size();
}

void NginxPeer::await_logged(size_t requests) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (requests_logged() < requests && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TestCertificates make_test_certificates(const std::filesystem::path& dir, const std::string& names, bool expired)
{
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
    std::vector<std::string> ca = {"openssl", "req", "-x509"};
    ca.insert(ca.end(), ec.begin(), ec.end());
    ca.insert(ca.end(), {"-keyout", "ca.key", "-out", "ca.pem", "-days", "30", "-subj", "/CN=quarnel test root"});
    run_checked(ca, dir);
    std::vector<std::string> csr = {"openssl", "req"};
    csr.insert(csr.end(), ec.begin(), ec.end());
    csr.insert(csr.end(), {"-keyout", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=quarnel test leaf"});
    run_checked(csr, dir);
    write_file(dir / "ext.cnf", "subjectAltName=" + names + "\n");
    run_checked({"openssl", "x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                 "-out", "leaf.pem", "-days", expired ? "-1" : "30", "-extfile", "ext.cnf"},
                dir);
    return {read_file(dir / "ca.pem"), dir / "leaf.pem", dir / "leaf.key"};
}

TlsServerPeer::TlsServerPeer(const TestCertificates& certs, const std::vector<std::string>& extra_args)
    : m_port(free_tcp_port())
{
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(m_port),
                                     "-cert", certs.leaf_cert.string(), "-key", certs.leaf_key.string(), "-www",
                                     "-naccept", "1000"};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    m_process = std::make_unique<PeerProcess>(argv, m_dir / "output.txt");
    m_process->wait_listening(m_port);
}

} // namespace quarnel::test

namespace quarnel::ai::http {

HttpResult<HttpConnection> tls_handshake_with(const std::string& host, uint16_t port, const platform::TlsClientConfig& config)
{
    auto origin = http_url_parse("https://" + host + ":" + std::to_string(port) + "/");
    if (!origin)
        return std::unexpected(origin.error());
    const RequestDeadline deadline{nullptr, std::chrono::steady_clock::now() + std::chrono::seconds(20)};
    auto addresses = connection_resolve(*origin, std::nullopt);
    if (!addresses)
        return std::unexpected(addresses.error());
    auto socket = connection_connect(*addresses, deadline);
    if (!socket)
        return std::unexpected(socket.error());
    auto connection = connection_wrap_with(*origin, std::move(*socket), config);
    if (!connection)
        return std::unexpected(connection.error());
    if (auto done = tls_handshake(*connection, deadline); !done)
        return std::unexpected(done.error());
    return connection;
}

} // namespace quarnel::ai::http
