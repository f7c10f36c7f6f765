// The Antigravity project binding's own requests against a scripted service on loopback: the
// bodies and the bearer it sends, the operation it follows, and its failures in the binding's
// wording.
#include <gtest/gtest.h>

#include "accounts/credentials/runset_antigravity_project.h"
#include "tests/cli/oauth_host.h"

namespace {

using namespace quarnel;
using namespace quarnel::accounts;
using quarnel::test::OAuthHost;

const std::string METADATA = R"({"ideType":"ANTIGRAVITY","platform":"PLATFORM_UNSPECIFIED","pluginType":"GEMINI"})";

void no_pause(std::chrono::milliseconds) {}

TEST(RunsetAntigravityBind, OnboardsAndFollowsTheOperationOverHttp)
{
    OAuthHost host({{200, R"({"allowedTiers":[{"id":"legacy"},{"id":"free","isDefault":true}]})"},
                    {200, R"({"name":"operations/42","done":false})"},
                    {200, R"({"name":"operations/42","done":true,"response":{"cloudaicompanionProject":{"id":"proj-42"}}})"}});
    const AntigravityBinding bound = antigravity_bind_project(antigravity_bind_sender("tok", host.url("")), no_pause);
    ASSERT_TRUE(bound) << bound.error();
    EXPECT_EQ(*bound, std::optional<std::string>("proj-42"));
    const std::vector<std::string> seen = host.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], R"(["/v1internal:loadCodeAssist", "application/json", "{\"metadata\":)" +
                           std::string(R"({\"ideType\":\"ANTIGRAVITY\",\"platform\":\"PLATFORM_UNSPECIFIED\",)") +
                           R"(\"pluginType\":\"GEMINI\"}}", "Bearer tok"])");
    EXPECT_EQ(seen[1], R"(["/v1internal:onboardUser", "application/json", "{\"tierId\":\"free\",\"metadata\":)" +
                           std::string(R"({\"ideType\":\"ANTIGRAVITY\",\"platform\":\"PLATFORM_UNSPECIFIED\",)") +
                           R"(\"pluginType\":\"GEMINI\"}}", "Bearer tok"])");
    EXPECT_TRUE(seen[2].starts_with(R"(["/v1internal/operations/42", )")) << seen[2];
    EXPECT_EQ(load_code_assist_body(), R"({"metadata":)" + METADATA + "}");
}

TEST(RunsetAntigravityBind, FailuresSpeakOfTheBinding)
{
    {
        OAuthHost host({{500, R"({"error":{"message":"backend down"}})"}});
        const AntigravityBinding bound = antigravity_bind_project(antigravity_bind_sender("tok", host.url("")), no_pause);
        ASSERT_FALSE(bound);
        EXPECT_TRUE(bound.error().starts_with("Antigravity project binding failed: HTTP 500")) << bound.error();
    }
    {
        OAuthHost host({{401, "{}"}});
        const AntigravityBinding bound = antigravity_bind_project(antigravity_bind_sender("tok", host.url("")), no_pause);
        ASSERT_FALSE(bound);
        EXPECT_EQ(bound.error(), "Antigravity sign-in expired or was revoked; run `quarnel login antigravity` again");
    }
    {
        // A refusal with an https link: the reason and the link, and no onboarding.
        OAuthHost host({{200, R"({"ineligibleTiers":[{"reasonCode":" account_suspended ","appealUrl":"https://appeal.example/a"}],)"
                              R"("allowedTiers":[{"id":"free"}]})"}});
        const AntigravityBinding bound = antigravity_bind_project(antigravity_bind_sender("tok", host.url("")), no_pause);
        ASSERT_FALSE(bound);
        EXPECT_EQ(bound.error(), "this Antigravity account is suspended https://appeal.example/a");
        EXPECT_EQ(host.requests().size(), 1u);
    }
}

} // namespace
