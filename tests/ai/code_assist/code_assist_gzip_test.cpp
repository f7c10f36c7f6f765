// When a Cloud Code Assist body goes out compressed, what counts as the host refusing it, and
// the process-wide memory of such hosts. Each test uses host names of its own: the list lives
// as long as the test program.
#include "ai/code_assist/gzip_choice.h"

#include "ai/gzip.h"
#include "tests/ai/codec_peer.h"

#include <gtest/gtest.h>
#include <thread>

namespace quarnel::ai::code_assist {
namespace {

using test::python_lines;
using test::TestRandom;
using quarnel::ai::test::to_hex;

std::string json_body(size_t size)
{
    std::string body = R"({"contents":[)";
    while (body.size() < size)
        body += R"({"role":"user","parts":[{"text":"again"}]},)";
    body.resize(size);
    return body;
}

TEST(CodeAssistGzip, OnlyLargeCompressibleBodiesToWillingHostsAreCompressed)
{
    const http::HeaderList headers = {{"authorization", "Bearer t"}, {"x-goog-api-client", "c"}};
    const http::HeaderList with_encoding = {{"authorization", "Bearer t"}, {"Content-Encoding", "identity"}};
    gzip_refusing_hosts_add("Refuser.Example");
    TestRandom random(3);
    struct Case {
        const char* name;
        std::string host;
        const http::HeaderList& headers;
        std::string body;
        bool compressed;
    };
    const Case cases[] = {
        {"one byte short", "a.example", headers, json_body(GZIP_MIN_BODY_BYTES - 1), false},
        {"exactly 32 KiB", "a.example", headers, json_body(GZIP_MIN_BODY_BYTES), true},
        {"listed host, any case", "REFUSER.example", headers, json_body(100000), false},
        {"content-encoding configured", "a.example", with_encoding, json_body(100000), false},
        {"no smaller when compressed", "a.example", headers, random.bytes(50000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto choice = code_assist_gzip_choice(c.host, c.headers, c.body);
        ASSERT_EQ(choice.has_value(), c.compressed);
        if (!choice)
            continue;
        http::HeaderList want = c.headers;
        want.emplace_back("content-encoding", "gzip");
        EXPECT_EQ(choice->headers, want);
        EXPECT_EQ(choice->body, gzip_compress(c.body));
        const auto lines = python_lines("import sys, gzip\n"
                                        "want, member = (bytes.fromhex(x) for x in sys.stdin.read().split())\n"
                                        "print(gzip.decompress(member) == want)\n",
                                        to_hex(c.body) + " " + to_hex(choice->body));
        EXPECT_EQ(lines, std::vector<std::string>{"True"});
    }
}

TEST(CodeAssistGzip, RefusalsAreStatusErrorsBeforeAnyEvent)
{
    struct Case {
        http::TransportError error;
        bool event_seen;
        bool refusal;
    };
    const Case cases[] = {
        {http::TransportError::http_status(415, ""), false, true},
        {http::TransportError::http_status(501, "Not Implemented"), false, true},
        {http::TransportError::http_status(400, R"({"error":{"message":"Invalid JSON payload received."}})"), false, true},
        {http::TransportError::http_status(400, "cannot DECOMPRESS body"), false, true},
        {http::TransportError::http_status(400, "unsupported Content-Encoding"), false, true},
        {http::TransportError::http_status(400, "GZip not accepted"), false, true},
        {http::TransportError::http_status(415, ""), true, false},
        {http::TransportError::http_status(400, "invalid json"), true, false},
        {http::TransportError::http_status(400, "Request contains an invalid argument."), false, false},
        {http::TransportError::http_status(500, "gzip"), false, false},
        {http::TransportError::bad_answer("gzip"), false, false},
        {http::TransportError::network("invalid json"), false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(code_assist_is_gzip_refusal(c.error, c.event_seen), c.refusal)
            << c.error.status << " " << c.error.text << " " << c.event_seen;
}

TEST(CodeAssistGzip, ARefusingHostIsRememberedOnceForEveryThread)
{
    const std::string body = json_body(60000);
    ASSERT_TRUE(code_assist_gzip_choice("later.example", {}, body));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                gzip_refusing_hosts_add((i + t) % 2 ? "LATER.example" : "later.example");
                gzip_refusing_hosts_contains("other-later.example");
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(gzip_refusing_hosts_contains("later.EXAMPLE"));
    EXPECT_FALSE(code_assist_gzip_choice("later.example", {}, body));
    EXPECT_TRUE(code_assist_gzip_choice("other-later.example", {}, body));
}

} // namespace
} // namespace quarnel::ai::code_assist
