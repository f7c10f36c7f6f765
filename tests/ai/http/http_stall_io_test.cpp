// Stall-limited reads and writes over plain and TLS connections, and random identifiers.
#include <gtest/gtest.h>

#include <set>

#include "ai/http/client.h"
#include "ai/http/stall_io.h"
#include "ai/http/tls_config.h"
#include "tests/ai/http/tls_test_root.h"
#include "ai/http/uuid.h"
#include "platform/random.h"
#include "tests/ai/http_peers.h"

namespace quarnel::ai::http {
namespace {

using namespace std::chrono_literals;
using quarnel::test::ScriptPeer;
using quarnel::test::ScriptStep;

// A connection to the origin with one-second socket time-outs, as the openers leave it.
HttpConnection open_connection(const std::string& url)
{
    HttpClient client = *http_client_new(url);
    // The ten seconds count from this point and bound the opening; the reads and writes later go
    // by their own StallWatch.
    const RequestDeadline deadline{nullptr, std::chrono::steady_clock::now() + 10s};
    auto connection = http_client_open_connection(client, deadline);
    // The ASSERT macros return without a value and so do not compile in a function that returns
    // one, which leaves EXPECT here.
    EXPECT_TRUE(connection.has_value());
    EXPECT_TRUE(connection_set_slice(*connection, 1s).has_value());
    return std::move(*connection);
}

// The span borrows the text, so the text must outlive the call that uses it; the callers pass
// string literals.
std::span<const uint8_t> stall_bytes_of(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(StallIo, ExactReadsAndTheirEndings)
{
    // An empty error means the read must succeed and fill the buffer; otherwise it holds the exact
    // text of the network error.
    struct Case {
        const char* name;
        ScriptStep step;
        bool cancel;
        size_t want;
        std::optional<std::string> error;
    };
    // Nine bytes is the length of an HTTP/2 frame header. Single-byte arrival shows that short
    // reads are gathered until all nine are there, and five bytes followed by a close must be an
    // error, not a short success.
    const Case cases[] = {
        {"whole frame", {.reply = "123456789"}, false, 9, std::nullopt},
        {"frame in single bytes", {.reply = "123456789", .dribble = true}, false, 9, std::nullopt},
        {"stream ends inside the frame", {.reply = "12345", .close = true}, false, 9, "truncated HTTP/2 frame"},
        {"cancel while waiting", {.silent = true}, true, 9, "stopped during HTTP/2 read"},
    };
    for (const Case& c : cases) {
        ScriptPeer peer({{c.step}});
        HttpConnection connection = open_connection(peer.url());
        StallWatch watch;
        ASSERT_TRUE(h2_write_all(connection, watch, stall_bytes_of("GET / HTTP/1.1\r\n\r\n")).has_value()) << c.name;
        // The flag is set after the request has gone out. Set any earlier, it would stop the write
        // instead, and the case would not reach the read.
        if (c.cancel)
            watch.cancel = std::make_shared<std::atomic<bool>>(true);
        std::string buffer(c.want, '\0');
        const auto read = h2_read_exact(connection, watch, {reinterpret_cast<uint8_t*>(buffer.data()), buffer.size()});
        if (c.error) {
            ASSERT_FALSE(read.has_value()) << c.name;
            EXPECT_EQ(read.error(), TransportError::network(*c.error)) << c.name;
        } else {
            ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().text;
            EXPECT_EQ(buffer, "123456789") << c.name;
        }
    }
}

TEST(StallIo, SilenceReachingTheLimitDropsTheStream)
{
    ScriptPeer peer({{ScriptStep{.silent = true}}});
    HttpConnection connection = open_connection(peer.url());
    // The limit is longer than the one-second socket time-out set by open_connection, so the first
    // time-out must not end the read: the silence has to add up to 2 s. The message names that
    // limit.
    StallWatch watch{.limit = 2s};
    ASSERT_TRUE(h2_write_all(connection, watch, stall_bytes_of("GET / HTTP/1.1\r\n\r\n")).has_value());
    uint8_t buffer[16];
    const auto read = connection_read_idle(connection, buffer, watch);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind(), ErrorKind::TimedOut);
    EXPECT_EQ(read.error().message(), "the provider sent nothing for 2 s: the stream is dropped");
}

TEST(StallIo, WriteStopsAtOnceWhenCancelled)
{
    ScriptPeer peer({{ScriptStep{.silent = true}}});
    HttpConnection connection = open_connection(peer.url());
    // The flag is already true when the write starts, so even a single byte must be refused.
    StallWatch watch{.cancel = std::make_shared<std::atomic<bool>>(true)};
    EXPECT_EQ(h2_write_all(connection, watch, stall_bytes_of("x")).error(), TransportError::network("stopped during HTTP/2 write"));
    // With nothing to write there is nothing to stop, so the empty write succeeds although the
    // flag is still set.
    EXPECT_TRUE(h2_write_all(connection, watch, {}).has_value());
}

TEST(StallIo, TlsConnectionReadsToTheClosingAlert)
{
    quarnel::test::TempDir dir;
    const auto certs = quarnel::test::make_test_certificates(dir.path(), "DNS:localhost");
    // The test root has to be trusted before the connection opens, or the handshake would reject
    // the certificate. The certificate is issued for the name localhost, which is why the address
    // below uses the name and not 127.0.0.1.
    ASSERT_TRUE(tls_trust_test_root(certs.ca_pem).has_value());
    quarnel::test::TlsServerPeer server(certs, {});
    HttpConnection connection = open_connection("https://localhost:" + std::to_string(server.port()) + "/");
    StallWatch watch;
    // HTTP/1.0 without keep-alive makes the server close after its page, and that close is what
    // ends the loop below.
    ASSERT_TRUE(h2_write_all(connection, watch, stall_bytes_of("GET / HTTP/1.0\r\n\r\n")).has_value());
    std::string answer;
    uint8_t buffer[4096];
    // Bounded: s_server's page is a few kilobytes.
    for (int i = 0; i < 1000; ++i) {
        const auto got = connection_read_idle(connection, buffer, watch);
        ASSERT_TRUE(got.has_value()) << got.error().message();
        // Zero bytes mean the orderly end of the stream; a failed read has already stopped the
        // test on the line above.
        if (*got == 0)
            break;
        answer.append(reinterpret_cast<const char*>(buffer), *got);
    }
    EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 ok\r\n")) << answer;
}

// 8-4-4-4-12 lower-case hex digits, version 4, variant 8 to b.
bool is_uuid_v4(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        // This catches both mistakes at once: a dash where a digit belongs and a digit where a
        // dash belongs.
        if (dash != (c == '-'))
            return false;
        if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    // Index 14 is the first digit of the third group (8 + 1 + 4 + 1) and index 19 the first of the
    // fourth; they hold the version and the variant.
    return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

TEST(RandomBytes, UuidsHaveTheVersionAndVariantAndDiffer)
{
    // The checker is tested first, with version 3 and then with variant c, since one that accepted
    // everything would make the loop below worthless.
    EXPECT_FALSE(is_uuid_v4("00000000-0000-3000-8000-000000000000"));
    EXPECT_FALSE(is_uuid_v4("00000000-0000-4000-c000-000000000000"));
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto uuid = uuid_v4_string();
        ASSERT_TRUE(uuid.has_value());
        EXPECT_TRUE(is_uuid_v4(*uuid)) << *uuid;
        seen.insert(*uuid);
    }
    // A set keeps one copy of equal strings, so 200 entries after 200 inserts mean that no two
    // were the same.
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_TRUE(platform::random_fill({}).has_value());
    std::array<uint8_t, 1000> big{};
    ASSERT_TRUE(platform::random_fill(big).has_value());
    // Some zero bytes are normal in random data, so only a buffer still entirely zero counts as
    // unfilled. The chance of that from real random bytes is 1 in 256 to the power 1000.
    EXPECT_NE(std::count(big.begin(), big.end(), 0), 1000);
}

} // namespace
} // namespace quarnel::ai::http
