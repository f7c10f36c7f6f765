// The web page client over TLS against openssl s_server: a server whose authority the program
// trusts is read; one signed by an unknown authority fails as a TLS handshake.
#include "ai/http/tls_config.h"
#include "tests/ai/http/tls_test_root.h"
#include "tests/support/peer_process.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/web/web_client.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::tools::web {
namespace {

// An authority and a leaf for 127.0.0.1 made with the openssl program in `dir`; the authority's PEM.
std::string make_authority_and_leaf(const std::filesystem::path& dir)
{
    // Each command runs inside the directory, which is why the file names below are relative. A
    // failing command is reported with its error output, but the steps after it still run.
    const auto openssl = [&](std::vector<std::string> args) {
        const test::ProgramOutput out = test::run_program("/usr/bin/openssl", test::ProgramRun{std::move(args), {}, {}, "", dir.string()});
        EXPECT_EQ(out.exit_code, 0) << out.err;
    };
    // With -x509 the certificate signs itself and becomes the root; -nodes leaves the key
    // unencrypted, so no passphrase is asked for.
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "ca.key", "-out",
             "ca.pem", "-days", "30", "-subj", "/CN=web test root"});
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "leaf.key", "-out",
             "leaf.csr", "-subj", "/CN=web test leaf"});
    // The client connects to an IP address, so the leaf must carry that address as a subject
    // alternative name. The temporary stream closes at the end of this statement, so the file is
    // complete before openssl reads it.
    std::ofstream(dir / "ext.cnf") << "subjectAltName=IP:127.0.0.1\n";
    openssl({"x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "leaf.pem",
             "-days", "30", "-extfile", "ext.cnf"});
    return test::read_file(dir / "ca.pem");
}

// Members are destroyed in reverse order, so the server object goes before the directory that
// holds its key, certificate and output.
struct TlsPage {
    explicit TlsPage(bool trusted) : port(test::free_tcp_port())
    {
        const std::string ca = make_authority_and_leaf(dir.path());
        if (trusted) {
            EXPECT_TRUE(ai::http::tls_trust_test_root(ca).has_value());
        }
        // -www answers requests with a status page, and -naccept ends the server after 100
        // connections.
        server = std::make_unique<test::PeerProcess>(
            std::vector<std::string>{"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                                     (dir / "leaf.pem").string(), "-key", (dir / "leaf.key").string(), "-www", "-naccept",
                                     "100"},
            dir / "output.txt");
        // Without this wait the first request could arrive before the port is open and fail as a
        // connection error instead of a TLS one.
        EXPECT_TRUE(server->wait_listening(port));
    }
    test::TempDir dir;
    uint16_t port;
    std::unique_ptr<test::PeerProcess> server;
};

std::expected<WebResponse, WebFetchError> get(uint16_t port)
{
    // The server is on loopback, so the refusal of private addresses has to be off.
    return web_client_request(WebRequest{"GET", "https://127.0.0.1:" + std::to_string(port) + "/", {}, {}, nullptr,
                                         std::chrono::steady_clock::now() + std::chrono::seconds(20), RefusePrivate::No});
}

TEST(WebTls, AnUnknownAuthorityFailsTheHandshakeAndAKnownOneIsRead)
{
    // Every TlsPage makes its own authority, so trusting the second one says nothing about the
    // first.
    TlsPage stranger(false);
    EXPECT_EQ(get(stranger.port).error(), WebFetchError::TlsFailed);
    TlsPage known(true);
    const auto page = get(known.port);
    ASSERT_TRUE(page) << web_fetch_error_short(page.error());
    EXPECT_EQ(page->status, 200);
    // The status page contains the name of the openssl command, which shows that the body came
    // through.
    EXPECT_NE(page->body.find("s_server"), std::string::npos) << page->body;
}

} // namespace
} // namespace quarnel::tools::web
