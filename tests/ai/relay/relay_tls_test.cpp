// The relay's TLS configuration against openssl s_server: both protocol versions, verification
// that stays on, no ALPN offered, and trust kept apart from the provider connections'. A test
// server's own authority is trusted as a person trusts one: through the relay's CA file
// (`peers_relay_ca`), which replaces the built-in roots.
#include <gtest/gtest.h>

#include "ai/http/connection.h"
#include "ai/http/tls_config.h"
#include "tests/ai/http/tls_test_root.h"
#include "ai/relay/connect.h"
#include "ai/relay/tls_config.h"
#include "tests/ai/http_peers.h"

namespace quarnel::ai::relay {
namespace {

using namespace std::chrono_literals;
using quarnel::test::TlsServerPeer;

// The handshake with the relay configuration, or with another.
http::HttpResult<http::HttpConnection> relay_handshake(const std::string& host, uint16_t port,
                                                       const platform::TlsClientConfig& config = tls_config_relay())
{
    // The default argument is the relay's shared configuration with the built-in roots; tests pass
    // another one to accept a test authority.
    return http::tls_handshake_with(host, port, config);
}

class RelayTls : public ::testing::Test {
protected:
    quarnel::test::TestCertificates certificates(const std::string& names, bool expired = false)
    {
        // Every set of certificates gets a numbered directory of its own, so a test that makes
        // several does not overwrite the earlier files.
        const auto dir = m_dir.path() / std::to_string(m_count++);
        std::filesystem::create_directories(dir);
        return quarnel::test::make_test_certificates(dir, names, expired);
    }
    quarnel::test::TempDir m_dir;
    int m_count = 0;
};

// The trust of a relay CA file: the same versions, verification and ALPN as the default.
std::shared_ptr<platform::TlsClientConfig> trusting(const quarnel::test::TestCertificates& certs)
{
    Result<std::shared_ptr<platform::TlsClientConfig>> config = relay_tls_config(certs.ca_pem, std::nullopt);
    EXPECT_TRUE(config.has_value()) << config.error().message();
    // A failed build gives a null pointer after marking the test as failed, so a caller checks the
    // pointer before using it.
    return config ? *config : nullptr;
}

TEST_F(RelayTls, BothVersionsWithoutAlpnOnceTheRootIsTrusted)
{
    const auto certs = certificates("DNS:localhost,IP:127.0.0.1");
    const std::shared_ptr<platform::TlsClientConfig> config = trusting(certs);
    ASSERT_TRUE(config);
    // Each server speaks only the one version.
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        // The server is ready to choose h2 or http/1.1. An empty protocol after the handshake
        // therefore means that the client offered none.
        TlsServerPeer server(certs, {version, "-alpn", "h2,http/1.1"});
        // Both forms are tried because a host name and an IP address are matched against different
        // entries of the certificate.
        for (const char* host : {"localhost", "127.0.0.1"}) {
            auto connection = relay_handshake(host, server.port(), *config);
            ASSERT_TRUE(connection.has_value()) << version << " " << host << ": " << connection.error().text;
            EXPECT_EQ(connection->tls_session()->alpn_protocol(), "");
        }
    }
}

TEST_F(RelayTls, VerificationRefusesWhatTheRootsDoNotVouchFor)
{
    struct Case {
        const char* name;
        quarnel::test::TestCertificates certs;
        bool trust;
        const char* host;
        const char* reason;
    };
    // The last two cases do accept the authority, so the name or the date is the one thing left to
    // refuse. The first case leaves it out, and its name and date are good.
    const Case cases[] = {
        {"unknown authority", certificates("DNS:localhost"), false, "localhost", "unable to get local issuer certificate"},
        {"wrong host", certificates("DNS:other.test"), true, "localhost", "hostname mismatch"},
        {"expired", certificates("DNS:localhost", true), true, "localhost", "certificate has expired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null pointer selects the default relay configuration in the call below.
        const std::shared_ptr<platform::TlsClientConfig> config = c.trust ? trusting(c.certs) : nullptr;
        TlsServerPeer server(c.certs, {});
        const auto connection = config ? relay_handshake(c.host, server.port(), *config) : relay_handshake(c.host, server.port());
        ASSERT_FALSE(connection.has_value());
        EXPECT_TRUE(connection.error().text.starts_with("TLS: ")) << connection.error().text;
        // The reason is searched for as part of the text, so wording around it may change without
        // failing the test.
        EXPECT_NE(connection.error().text.find(c.reason), std::string::npos) << connection.error().text;
    }
}

TEST_F(RelayTls, ARootTrustedForProvidersIsNotTrustedByTheRelay)
{
    const auto certs = certificates("DNS:localhost");
    // The root is added to the providers' trust before the relay connects. If the two shared their
    // roots, the next handshake would succeed.
    ASSERT_TRUE(http::tls_trust_test_root(certs.ca_pem).has_value());
    TlsServerPeer server(certs, {});
    const auto refused = relay_handshake("localhost", server.port());
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().text.find("unable to get local issuer certificate"), std::string::npos)
        << refused.error().text;

    // The same server is then accepted through the relay's CA, which shows that the refusal came
    // from trust and not from a faulty server.
    const std::shared_ptr<platform::TlsClientConfig> config = trusting(certs);
    ASSERT_TRUE(config);
    const auto accepted = relay_handshake("localhost", server.port(), *config);
    EXPECT_TRUE(accepted.has_value()) << accepted.error().text;
}

TEST(RelayTlsConfig, BuiltOnceApartFromTheProviders)
{
    // Addresses are compared, not contents: repeated calls must return one object, and the
    // providers must have a different one.
    EXPECT_EQ(&tls_config_relay(), &tls_config_relay());
    EXPECT_NE(&tls_config_relay(), &http::tls_config_http1());
}

} // namespace
} // namespace quarnel::ai::relay
