/*
 * Runs a scripted HTTPS provider for the image tests and reads back what it was asked. The
 * constructor makes a throwaway certificate authority and a leaf certificate with openssl, has the
 * program's TLS code trust that authority, writes the routes as JSON and then starts a Python
 * server on a free port. All of these meet in one temporary directory: the certificates and routes
 * go in, and the server's request log comes out. The server starts last because its files must be
 * there first, and the constructor returns once the port is listening.
 */
#include "tests/accounts/image/image_host.h"

#include "ai/http/tls_config.h"
#include "tests/ai/http/tls_test_root.h"
#include "json/reader.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::image_test {

namespace {

std::string json_quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (uint8_t(c) < 0x20) {
            // An escape is six characters, which with the closing zero takes seven of the eight
            // bytes.
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", unsigned(uint8_t(c)));
            out += buffer;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// argv must not be empty: its first element is the program's name under /usr/bin. A failing ASSERT
// returns from this function alone, so the constructor carries on with the failure recorded.
void run_checked(const std::vector<std::string>& argv, const std::filesystem::path& dir)
{
    quarnel::test::ProgramRun run;
    run.args.assign(argv.begin() + 1, argv.end());
    run.cwd = dir.string();
    const quarnel::test::ProgramOutput output = quarnel::test::run_program("/usr/bin/" + argv[0], run);
    ASSERT_EQ(output.exit_code, 0) << argv[0] << ": " << output.err;
}

} // namespace

ImageHost::ImageHost(const std::map<std::string, std::vector<HostReply>>& routes)
{
    const std::filesystem::path dir = m_dir.path();
    // Without -nodes openssl would ask for a passphrase for the key files.
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
    std::vector<std::string> ca = {"openssl", "req", "-x509"};
    ca.insert(ca.end(), ec.begin(), ec.end());
    ca.insert(ca.end(), {"-keyout", "ca.key", "-out", "ca.pem", "-days", "30", "-subj", "/CN=image test root"});
    run_checked(ca, dir);
    std::vector<std::string> csr = {"openssl", "req"};
    csr.insert(csr.end(), ec.begin(), ec.end());
    csr.insert(csr.end(), {"-keyout", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=image test leaf"});
    run_checked(csr, dir);
    std::ofstream(dir / "ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    run_checked({"openssl", "x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                 "-out", "leaf.pem", "-days", "30", "-extfile", "ext.cnf"},
                dir);
    // EXPECT rather than ASSERT, because ASSERT contains a return with a value-less form that a
    // constructor does not accept.
    EXPECT_TRUE(quarnel::ai::http::tls_trust_test_root(quarnel::test::read_file(dir / "ca.pem")).has_value());

    std::string json = "{";
    for (const auto& [route, replies] : routes) {
        // The opening brace alone has size 1, so the first route gets no comma before it. One
        // route becomes "GET /a":[{"status":200,"body":"x","headers":[]}].
        json += (json.size() > 1 ? "," : "") + json_quoted(route) + ":[";
        for (size_t i = 0; i < replies.size(); ++i) {
            const HostReply& reply = replies[i];
            json += (i ? "," : "") + std::string("{\"status\":") + std::to_string(reply.status);
            json += reply.hex.empty() ? ",\"body\":" + json_quoted(reply.body) : ",\"hex\":" + json_quoted(reply.hex);
            json += ",\"headers\":[";
            for (size_t h = 0; h < reply.headers.size(); ++h)
                json += (h ? "," : "") + std::string("[") + json_quoted(reply.headers[h].first) + ","
                        + json_quoted(reply.headers[h].second) + "]";
            json += "]}";
        }
        json += "]";
    }
    std::ofstream(dir / "routes.json") << json << "}";
    m_port = quarnel::test::free_tcp_port();
    // The member is declared after m_dir and so destroyed before it: the server has ended by the
    // time its directory is removed.
    m_process = std::make_unique<quarnel::test::PeerProcess>(
        std::vector<std::string>{"/usr/bin/python3", QUARNEL_SOURCE_DIR "/tests/peers/image_host.py", std::to_string(m_port),
                                 (dir / "leaf.pem").string(), (dir / "leaf.key").string(), dir.string()},
        dir / "output.txt");
    EXPECT_TRUE(m_process->wait_listening(m_port));
}

std::string ImageHost::base() const { return "https://127.0.0.1:" + std::to_string(m_port); }

// The log is read from its start at each call, so the result is a snapshot in logged order, and a
// later call also holds the requests made since.
std::vector<HostCall> ImageHost::calls() const
{
    std::vector<HostCall> calls;
    std::ifstream log(m_dir.path() / "requests.jsonl");
    for (std::string line; std::getline(log, line);) {
        HostCall call;
        quarnel::json::JsonReader reader(line);
        auto text = [&](std::string& into) -> quarnel::json::JsonResult<void> {
            const quarnel::json::JsonRawStr raw = QUARNEL_TRY(quarnel::json::json_read_string(reader));
            into = quarnel::json::json_raw_text(raw);
            return {};
        };
        const quarnel::json::JsonResult<void> read = quarnel::json::json_each_member(reader, [&](const quarnel::json::JsonRawStr& key) -> quarnel::json::JsonResult<void> {
            if (quarnel::json::json_key_equals(key, "method"))
                return text(call.method);
            if (quarnel::json::json_key_equals(key, "path"))
                return text(call.path);
            if (quarnel::json::json_key_equals(key, "body"))
                return text(call.body);
            if (quarnel::json::json_key_equals(key, "headers"))
                return quarnel::json::json_each_member(reader, [&](const quarnel::json::JsonRawStr& name) {
                    return text(call.headers[quarnel::json::json_raw_text(name)]);
                });
            // The value of an unknown member must still be consumed, or the reader would take it
            // for the next key.
            return quarnel::json::json_skip_value(reader);
        });
        EXPECT_TRUE(read.has_value()) << line;
        calls.push_back(std::move(call));
    }
    return calls;
}

} // namespace quarnel::image_test
