// The whole program in a real terminal (tmux): the rate limits that a provider's answer names in
// its headers become the account's usage reading, which F3's Accounts page shows as the row's
// gauge once the turn is answered.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace rate_limit_headers_program {

using namespace std::chrono_literals;

struct HeaderCase {
    const char* name;
    const char* headers;  // the answer's "headers" member
    const char* shown;    // account a's row on the Accounts page
};

// Eight cells of the gauge: "━" used, "─" left.
const HeaderCase HEADER_CASES[] = {
    {"counts with durations",
     R"({"x-ratelimit-remaining-tokens":"250","x-ratelimit-limit-tokens":"1000","x-ratelimit-reset-tokens":"6m0s"})",
     "a         key  \xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\xE2\x94\x80\xE2\x94\x80 75%"},
    // Of requests and tokens, the fuller share is the reading.
    {"counts with reset times",
     R"({"anthropic-ratelimit-requests-remaining":"90","anthropic-ratelimit-requests-limit":"100",)"
     R"("anthropic-ratelimit-tokens-remaining":"400","anthropic-ratelimit-tokens-limit":"1000"})",
     "a         key  \xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80 60%"},
    {"used percentages",
     R"({"x-codex-primary-used-percent":"25","x-codex-primary-window-minutes":"300"})",
     "a         key  \xE2\x94\x81\xE2\x94\x81\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80 25%"},
};

TEST(RateLimitHeadersProgram, AnAnswersRateLimitHeadersShowAsItsAccountsGauge)
{
    for (const HeaderCase& c : HEADER_CASES) {
        SCOPED_TRACE(c.name);
        TmuxTestProvider provider(std::string(R"([{"text":"Answered with limits.","headers":)") + c.headers + "}]");
        TmuxQuarnel q;
        const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
        std::ofstream(q.config_dir() / "auth.json")
            << R"({"providers":{"custom/a":{"type":"api-key","key":"ka","base":")" + base
                   + R"(","api":"openai"},"custom/b":{"type":"api-key","key":"kb","base":")" + base
                   + R"(","api":"openai"}}})";
        std::ofstream(q.config_dir() / "pools.toml")
            << "[composite.work]\npolicy = \"sticky\"\n"
               "sources = [\"custom/a = model-one\", \"custom/b = model-two\"]\n";
        TmuxStart start;
        start.args = {"--model", "work"};
        q.start(start);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
        q.send_keys({"-l", "hello"});
        q.send_keys({"Enter"});
        ASSERT_TRUE(q.wait_screen("Answered with limits.", 30s)) << q.screen();

        // F3 opens on Roles: two sections up is Accounts.
        q.send_keys({"F3"});
        ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
        q.send_keys({"Left"});
        q.send_keys({"Up"});
        q.send_keys({"Up"});
        q.send_keys({"Enter"});
        ASSERT_TRUE(q.wait_screen("Enter card \xC2\xB7 \xC2\xAB+ Add an account")) << q.screen();
        EXPECT_TRUE(q.wait_screen(c.shown)) << q.screen();
        // The other account answered nothing: it has no reading.
        EXPECT_TRUE(q.wait_screen("b         key  \xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80")) << q.screen();
        EXPECT_EQ(q.screen().find("b         key  \xE2\x94\x81"), std::string::npos) << q.screen();
    }
}

// Counts so large that a share worked out in 64 bits would wrap: the usage sheet (F5) still shows
// every window and the cache read whole.
TEST(RateLimitHeadersProgram, HugeCountsKeepTheirShareInTheUsageSheet)
{
    TmuxTestProvider provider(
        R"([{"text":"Answered with limits.","headers":{"x-ratelimit-remaining-requests":"200000000000000000",)"
        R"("x-ratelimit-limit-requests":"200000000000000000","x-ratelimit-remaining-tokens":"18446744073709551615",)"
        R"("x-ratelimit-limit-tokens":"18446744073709551615"},"usage":{"prompt_tokens":200000000000000000,)"
        R"("completion_tokens":5,"prompt_tokens_details":{"cached_tokens":200000000000000000}}}])");
    TmuxQuarnel q;
    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"custom/a":{"type":"api-key","key":"ka","base":")" + base + R"(","api":"openai"}}})";
    TmuxStart start;
    start.cols = 220;
    start.args = {"--model", "model-one@custom/a"};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "hello"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Answered with limits.", 30s)) << q.screen();
    q.send_keys({"F5"});
    ASSERT_TRUE(q.wait_screen("usage \xC2\xB7 model-one")) << q.screen();
    EXPECT_TRUE(q.wait_screen("cache read 200000000000M (100%)")) << q.screen();
    EXPECT_TRUE(q.wait_screen("requests 200000000000000000 of 200000000000000000 left (100%)")) << q.screen();
    EXPECT_TRUE(q.wait_screen("18446744073709551615 left (100%)")) << q.screen();
}

} // namespace rate_limit_headers_program
} // namespace quarnel::test
