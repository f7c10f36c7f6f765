// The cleaning and secret masking every text agy reports about its tool steps takes.
#include <gtest/gtest.h>

#include "agent/agy/redact.h"

namespace {

using namespace quarnel::agent::agy;

std::string redacted(std::string_view text)
{
    std::string out;
    EXPECT_FALSE(redact_secrets_in_text(text, out)) << text;
    return out;
}

TEST(AgyRedact, SecretsAreMaskedByTheirRules)
{
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"git clone https://user:pw@github.com/x/y.git", "git clone https://github.com/x/y.git"},
        {"curl https://h.example/a/b?key=zz&x=1 -o f", "curl https://h.example/a/b?[REDACTED] -o f"},
        {"see http://h.example/a#frag", "see http://h.example/a#frag"},
        {"ssh://git@h.example/r#top", "ssh://h.example/r"},
        {"Authorization: Bearer tok123456", "Authorization: Bearer [REDACTED]"},
        {"-H 'authorization: basic dXNlcjpwdw=='", "-H 'authorization: basic [REDACTED]'"},
        {"Bearer abc", "Bearer [REDACTED]"},
        {"export GITHUB_TOKEN=abc123def && ls", "export GITHUB_TOKEN=[REDACTED] && ls"},
        {"export GITHUB_TOKEN= && ls", "export GITHUB_TOKEN= && ls"},
        {R"(DB_PASSWORD="two words" next)", "DB_PASSWORD=[REDACTED] next"},
        {"9GITHUB_TOKEN=abc", "9GITHUB_TOKEN=abc"},
        {"author: someone", "author: [REDACTED]"},
        {"ghp_12345 and ghp_123456", "ghp_12345 and [REDACTED]"},
        {"key sk-abcdef1234, AKIAABCDEFGH", "key [REDACTED], [REDACTED]"},
        {"mask github_pat_11ABCDEF and ya29.a0AfH6x", "mask [REDACTED] and [REDACTED]"},
        {"task-abcdefgh stays", "task-abcdefgh stays"},
        {"{api_key: \"v 1\"}", "{api_key: [REDACTED]}"},
        {"{\"api_key\":\"v1\"}", "{\"api_key\":\"v1\"}"},
        {"cookie:  a=b; path=/", "cookie:  [REDACTED]; path=/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(redacted(c.in), c.out) << c.in;
}

TEST(AgyRedact, APrivateKeyBlockHidesTheWholeValue)
{
    std::string out;
    EXPECT_TRUE(redact_secrets_in_text("x -----BEGIN RSA PRIVATE KEY----- MIIB -----END RSA PRIVATE KEY-----", out));
    EXPECT_EQ(agy_step_text_clean("-----BEGIN OPENSSH PRIVATE KEY-----\nMIIB\n-----END OPENSSH PRIVATE KEY-----\n", 200),
              "[REDACTED_PEM]");
    // A public key or a certificate is no secret.
    EXPECT_EQ(agy_step_text_clean("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----", 200),
              "-----BEGIN CERTIFICATE----- MIIB -----END CERTIFICATE-----");
}

TEST(AgyRedact, TextIsMadeDisplaySafeAndCut)
{
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"\x1b[31mred\x1b[0m \x1b]8;;https://x\x07link\x1b]8;;\x1b\\", "red link"},
        {"a\n\n\nb", "a b"},
        {"  \tlead and trail \r\n", "lead and trail"},
        {"a\x01\x7f\xc2\x85 b", "a b"},
        {"a\x1b", "a"},
        {"a\x1bxb", "ab"},
        {"keep \x1b]0;title", "keep"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
    };
    for (const Case& c : cases) {
        std::string out;
        agy_text_sanitize(c.in, out);
        EXPECT_EQ(out, c.out) << c.in;
    }
    EXPECT_EQ(agy_step_text_clean("h\xc3\xa9llo world", 5), "h\xc3\xa9llo\xe2\x80\xa6");
    EXPECT_EQ(agy_step_text_clean("hello", 5), "hello");
}

TEST(AgyRedact, UrlStripAndValueEnd)
{
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"https://u:p@a@h.example:8443/p/q?x=1#f", "https://h.example:8443/p/q"},
        {"https://h.example?x", "https://h.example"},
        {"plain/path?q#f", "plain/path"},
    };
    for (const Case& c : cases) {
        std::string out;
        agy_url_strip(c.in, out);
        EXPECT_EQ(out, c.out) << c.in;
    }
    EXPECT_EQ(secret_value_end("k=\"a b\" c", 2), 7u);
    EXPECT_EQ(secret_value_end("k='open", 2), 7u);
    EXPECT_EQ(secret_value_end("k=abc);", 2), 5u);
    EXPECT_EQ(secret_value_end("k=", 2), 2u);
}

} // namespace
