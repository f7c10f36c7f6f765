// The HTTP/1.1 client against nginx: reuse counted in nginx's own access log, HEAD, 204,
// chunked answers, closing answers, large request bodies and the body limit.
#include <gtest/gtest.h>

#include "ai/http/client.h"
#include "tests/ai/http_peers.h"

namespace quarnel::ai::http {
namespace {

using namespace std::chrono_literals;

// Each location gives one way of ending an answer. A 204 has no body, keepalive_timeout 0 makes
// nginx close after answering, and sub_filter rewrites the body on its way out, so nginx cannot
// state a length and sends chunks. sub_filter_types * is needed because the filter otherwise
// handles just text/html, and the file under /sub/ is a .txt.
const char* SITE = R"(
    location = /empty { return 204; }
    location = /close { keepalive_timeout 0; return 200 "bye"; }
    location = /post { return 200 "got it"; }
    location /sub/ { sub_filter 'a' 'A'; sub_filter_once off; sub_filter_types *; }
)";

class NginxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sizes matter to the tests: big.bin is 5000 bytes, which the HEAD test expects as
        // Content-Length and the limit test undercuts by one with 4999.
        quarnel::test::write_file(m_nginx.root() / "file.txt", "hello from nginx\n");
        quarnel::test::write_file(m_nginx.root() / "big.bin", std::string(5000, 'b'));
        std::filesystem::create_directories(m_nginx.root() / "sub");
        quarnel::test::write_file(m_nginx.root() / "sub" / "text.txt", m_sub_text);
        m_nginx.start();
    }

    // Every call makes a separate client with its own connection, so a test that calls this twice
    // must expect two connections in the log. The result is dereferenced unchecked, so the path
    // has to form a valid address.
    HttpClient client(const std::string& path)
    {
        return *http_client_new("http://127.0.0.1:" + std::to_string(m_nginx.port()) + path);
    }

    // The default limit of 1 << 20 bytes is well above the largest body served here, 30003 bytes,
    // so a body fails on size only where a test passes a smaller limit.
    HttpResult<HttpResponse> send(HttpClient& c, std::string_view method, std::string_view body = {},
                                  uint64_t limit = 1 << 20, const ProgressFn& progress = {})
    {
        return http_request(c, {.method = method, .headers = m_headers, .body = body, .body_limit = limit}, 10s,
                            progress);
    }

    quarnel::test::NginxPeer m_nginx{SITE};
    HeaderList m_headers;
    // The filter changes the letter a alone, so the unchanged "bcd" shows that the very end of the
    // body arrived.
    std::string m_sub_text = std::string(30000, 'a') + "bcd";
};

TEST_F(NginxTest, OneConnectionCarriesManyRequests)
{
    HttpClient c = client("/file.txt");
    for (int i = 0; i < 5; ++i) {
        const auto answer = send(c, "GET");
        ASSERT_TRUE(answer.has_value()) << answer.error().text;
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, "hello from nginx\n");
    }
    // nginx logs a request after answering it, so the client can get here before the last line is
    // written. Counting without this wait could come out short.
    m_nginx.await_logged(5);
    EXPECT_EQ(m_nginx.requests_logged(), 5u);
    EXPECT_EQ(m_nginx.connections_used(), 1u);
}

TEST_F(NginxTest, HeadAndNoContentAnswersHaveNoBodyAndKeepTheConnection)
{
    HttpClient head = client("/big.bin");
    std::optional<uint64_t> total;
    // The limit of 10 is far below the announced 5000 bytes, yet the call must succeed, because a
    // HEAD answer carries no body to measure. The callback still gets the announced length; if it
    // were not called, total would stay empty and the check below would fail.
    const auto answer = send(head, "HEAD", {}, 10, [&](uint64_t received, std::optional<uint64_t> length) {
        EXPECT_EQ(received, 0u);
        total = length;
    });
    ASSERT_TRUE(answer.has_value()) << answer.error().text;
    EXPECT_EQ(answer->body, "");
    EXPECT_EQ(header_find(answer->headers, "Content-Length"), "5000");
    EXPECT_EQ(total, 5000u);
    // A GET on the same client shows that HEAD left the connection at the start of the next
    // answer, with no wait for 5000 bytes that do not come.
    ASSERT_TRUE(send(head, "GET").has_value());

    HttpClient empty = client("/empty");
    for (int i = 0; i < 2; ++i) {
        const auto none = send(empty, "GET");
        ASSERT_TRUE(none.has_value()) << none.error().text;
        EXPECT_EQ(none->status, 204);
        EXPECT_EQ(none->body, "");
    }
    // Four requests are the HEAD, the GET and two 204 answers; the two clients account for the two
    // connections.
    m_nginx.await_logged(4);
    EXPECT_EQ(m_nginx.requests_logged(), 4u);
    EXPECT_EQ(m_nginx.connections_used(), 2u);
}

TEST_F(NginxTest, ChunkedAnswerIsDecodedAndTheConnectionKept)
{
    HttpClient c = client("/sub/text.txt");
    for (int i = 0; i < 2; ++i) {
        const auto answer = send(c, "GET");
        ASSERT_TRUE(answer.has_value()) << answer.error().text;
        // Without this check the test could pass on an answer with a plain length and prove
        // nothing about chunks.
        EXPECT_EQ(header_find(answer->headers, "transfer-encoding"), "chunked");
        EXPECT_EQ(answer->body, std::string(30000, 'A') + "bcd");
    }
    m_nginx.await_logged(2);
    EXPECT_EQ(m_nginx.connections_used(), 1u);
}

TEST_F(NginxTest, ClosingAnswerMakesTheNextRequestConnectAgain)
{
    HttpClient c = client("/close");
    for (int i = 0; i < 2; ++i) {
        const auto answer = send(c, "GET");
        ASSERT_TRUE(answer.has_value()) << answer.error().text;
        EXPECT_EQ(answer->body, "bye");
        EXPECT_EQ(header_find(answer->headers, "connection"), "close");
        // The client must let go of the connection as soon as the closing answer is read, so the
        // second turn opens a new one and the log shows two.
        EXPECT_FALSE(c.connection.has_value());
    }
    m_nginx.await_logged(2);
    EXPECT_EQ(m_nginx.connections_used(), 2u);
}

TEST_F(NginxTest, LargeRequestBodyIsWrittenAfterTheHead)
{
    HttpClient c = client("/post");
    // The sizes cover no body, both sides of 64 KiB (65536 and 65537) and a body several times
    // larger. All four go over one connection, so a body of the wrong length would spoil the
    // request after it.
    for (const size_t size : {size_t(0), size_t(65536), size_t(65537), size_t(300000)}) {
        const auto answer = send(c, "POST", std::string(size, 'q'));
        ASSERT_TRUE(answer.has_value()) << size << ": " << answer.error().text;
        EXPECT_EQ(answer->body, "got it");
    }
    m_nginx.await_logged(4);
    EXPECT_EQ(m_nginx.connections_used(), 1u);
}

TEST_F(NginxTest, BodyOverTheLimitFailsAndDropsTheConnection)
{
    HttpClient c = client("/big.bin");
    const auto answer = send(c, "GET", {}, 4999);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), TransportError::bad_answer("a body over 4999 bytes"));
    // The rest of the refused body may still be on its way, and a later request on this connection
    // would take it for its own answer.
    EXPECT_FALSE(c.connection.has_value());
    HttpClient missing = client("/nothing-here");
    const auto not_found = send(missing, "GET");
    // A 404 is an answer like any other: the call succeeds and the status tells the story.
    ASSERT_TRUE(not_found.has_value());
    EXPECT_EQ(not_found->status, 404);
}

} // namespace
} // namespace quarnel::ai::http
