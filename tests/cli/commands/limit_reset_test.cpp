// The credential headers of an account command's own request, by provider and credential, and
// the reset address beside a usage address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/credentials/providers.h"
#include "cli/commands/limit_reset.h"

namespace quarnel::cli {
namespace {

using Headers = ai::http::HeaderList;

TEST(AccountRequestHeaders, ByProviderAndCredential)
{
    struct Case {
        std::string provider;
        accounts::CatalogCredential auth;
        Headers headers;
    };
    const std::string agy_agent = "antigravity/cli/1.5.22 (aidev_client; os_type=windows; arch=amd64; "
                                  "cl=1034017464; auth_method=consumer)";
    const std::vector<Case> cases = {
        {"codex", {"tok", "", "", "acct", true}, {{"authorization", "Bearer tok"}, {"chatgpt-account-id", "acct"}}},
        {"openai", {"sk", "", "", "acct", false}, {{"authorization", "Bearer sk"}}},
        {"codex", {"tok", "", "", "", true}, {{"authorization", "Bearer tok"}}},
        {"kimi", {"k", "", "", "", false}, {{"x-api-key", "k"}, {"anthropic-version", "2023-06-01"}}},
        {"anthropic", {"at", "", "", "", true}, {{"authorization", "Bearer at"}, {"anthropic-version", "2023-06-01"}}},
        {"anthropic", {"", "", "", "", false}, {{"anthropic-version", "2023-06-01"}}},
        {"deepseek", {"", "", "", "", false}, {}},
        {"antigravity", {"gk", "", "", "", false}, {{"x-goog-api-key", "gk"}}},
        {"antigravity",
         {"ya29", "", "", "", true},
         {{"authorization", "Bearer ya29"},
          {"user-agent", agy_agent},
          {"x-goog-api-client", "ide-name antigravity, ide-version 1.5.22"},
          {"client-metadata", R"("ideName":"antigravity","ideVersion":"1.5.22")"}}},
        {"gemini-interactions", {"g", "", "", "", false}, {}},
        {"custom", {"c", "", "Anthropic", "", false}, {{"x-api-key", "c"}, {"anthropic-version", "2023-06-01"}}},
        {"custom", {"c", "", "openai", "", false}, {{"authorization", "Bearer c"}}},
        {"muse", {"m", "", "", "", false}, {{"authorization", "Bearer m"}, {"x-client-id", "tbh:tui"}}},
    };
    for (const Case& c : cases) {
        const accounts::ProviderSpec* row = accounts::provider_find(c.provider);
        ASSERT_NE(row, nullptr) << c.provider;
        EXPECT_EQ(account_request_headers(*row, c.auth), c.headers) << c.provider << " " << c.auth.key;
    }
}

TEST(LimitResetAddress, OnlyBesideAUsageAddress)
{
    EXPECT_EQ(limit_reset_address("https://chatgpt.com/backend-api/wham/usage"),
              "https://chatgpt.com/backend-api/wham/rate-limit-reset-credits/consume");
    EXPECT_EQ(limit_reset_address("https://api.deepseek.com/user/balance"), "");
    EXPECT_EQ(limit_reset_address(""), "");
}

// Without a usage address nothing is asked: the refusal comes before any request.
TEST(LimitResetConsume, NoAddressToAsk)
{
    const accounts::ProviderSpec* row = accounts::provider_find("deepseek");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(limit_reset_consume(*row, {"sk", "", "", "", false}, "https://api.deepseek.com/user/balance"),
              (LimitResetOutcome{false, "no address to ask"}));
}

} // namespace
} // namespace quarnel::cli
