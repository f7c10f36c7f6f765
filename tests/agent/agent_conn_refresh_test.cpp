// Refreshing an HTTP connection's credentials after a refused key or a needed sign-in: each
// outcome from what the account's stored credential says now.
#include "agent/provider_connection.h"
#include "ai/provider/credential_hooks.h"
#include "ai/provider/request_config.h"
#include "ai/provider/stream_request.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace quarnel::agent {
namespace {

using ai::provider::CredentialAnswer;

// Checks what connection_refresh_credentials reports and which credential it leaves in the
// headers. Two fakes take the place of the stored credential and the token service, and their
// answers are set before the configuration takes ownership of them. Each table row builds a fresh
// HTTP connection that starts with the credential "old", refreshes it once, and compares the
// outcome, the credential then in use and whether a refusal remains.
constexpr const char* REFRESH_ENDPOINT = "https://api.example.com/v1/chat/completions";

// Gives back fixed answers whatever it is asked. A default answer means that nothing has changed,
// so a row sets just the one it is about.
struct RefreshSourceFake final : ai::provider::CredentialSource {
    CredentialAnswer reloaded;
    CredentialAnswer rechecked;
    CredentialAnswer reload(std::string_view) override { return reloaded; }
    CredentialAnswer key_recheck(std::string_view) override { return rechecked; }
};

// Without a token the refresh fails, which is how a row plays a sign-in that cannot be renewed.
struct RefreshTokenFake final : ai::provider::TokenRefresher {
    std::optional<std::string> token;
    std::optional<ai::provider::RefreshedToken> refresh(std::string_view) override
    {
        if (!token)
            return std::nullopt;
        return ai::provider::RefreshedToken{*token, 1};
    }
};

struct RefreshCase {
    const char* name;
    CredentialAnswer reloaded;
    CredentialAnswer rechecked;
    bool signed_in = false;
    // The two layers differ: an empty outer value installs no refresher, while a present outer
    // value with an empty inner one installs a refresher that fails.
    std::optional<std::optional<std::string>> refresher; // present: a token refresher answering this
    std::optional<std::string> refusal;
    CredentialRefresh outcome;
    std::string credential; // in use afterwards
};

TEST(AgentConnRefresh, EachOutcomeOfAnHttpConnection)
{
    using Kind = CredentialAnswer::Kind;
    using Outcome = CredentialRefreshOutcome;
    // The same NewCredential answer is reported as Refreshed when it comes from the reload and as
    // KeyChanged when it comes from the key recheck. In each row that brings no usable new
    // credential, "old" must stay in the headers.
    const RefreshCase cases[] = {
        {"nothing changed", {}, {}, false, std::nullopt, std::nullopt, {Outcome::Nothing, {}}, "old"},
        {"a sign-in's token refreshed", {}, {}, true, std::optional<std::string>("fresh"), std::nullopt,
         {Outcome::Refreshed, {}}, "fresh"},
        {"a sign-in whose refresh fails", {}, {}, true, std::optional<std::string>(), std::nullopt,
         {Outcome::Nothing, {}}, "old"},
        {"a newer token written by another process", {Kind::NewCredential, "newer", 5}, {}, true, std::nullopt,
         std::nullopt, {Outcome::Refreshed, {}}, "newer"},
        {"the key changed outside", {}, {Kind::NewCredential, "changed"}, false, std::nullopt, std::nullopt,
         {Outcome::KeyChanged, {}}, "changed"},
        {"another account's credential", {Kind::IdentityChanged}, {}, false, std::nullopt, std::nullopt,
         {Outcome::IdentityChanged, {}}, "old"},
        {"the main account took it", {Kind::MovedTo, "anthropic"}, {}, false, std::nullopt, std::nullopt,
         {Outcome::MainAccountChanged, "anthropic"}, "old"},
        {"signed out", {Kind::SignedOut, "sign in again"}, {}, true, std::nullopt, std::nullopt,
         {Outcome::Message, "sign in again"}, "old"},
        {"changed with a reason", {Kind::IdentityChangedWithReason, "why"}, {}, false, std::nullopt, std::nullopt,
         {Outcome::Message, "why"}, "old"},
        {"the key is back", {}, {}, false, std::nullopt, std::optional<std::string>("out"), {Outcome::KeyBack, {}},
         "old"},
    };
    for (const RefreshCase& c : cases) {
        SCOPED_TRACE(c.name);
        ai::provider::RequestConfig config = *ai::provider::request_config_chat("old", REFRESH_ENDPOINT);
        config.signed_in = c.signed_in;
        config.refusal = c.refusal;
        auto source = std::make_unique<RefreshSourceFake>();
        source->reloaded = c.reloaded;
        source->rechecked = c.rechecked;
        config.credential_source = std::move(source);
        if (c.refresher) {
            auto refresher = std::make_unique<RefreshTokenFake>();
            refresher->token = *c.refresher;
            config.token_refresher = std::move(refresher);
        }
        ProviderConnection connection{HttpProvider{std::move(config)}};
        EXPECT_EQ(connection_refresh_credentials(connection), c.outcome);
        const auto& after = std::get<HttpProvider>(connection.kind).config;
        // Read from the headers, because they are what the next request sends.
        EXPECT_EQ(ai::provider::headers_current_credential(after.headers), c.credential);
        // Only a signed-out account may end with a refusal. The row "the key is back" starts with
        // the refusal "out" and must end without one.
        EXPECT_EQ(after.refusal.has_value(), c.reloaded.kind == Kind::SignedOut);
    }
}

// Kinds with no credential of their own have nothing to refresh.
TEST(AgentConnRefresh, RecordedAnswersAndAgyHaveNothingToRefresh)
{
    ProviderConnection replay{RecordedAnswers{}};
    EXPECT_EQ(connection_refresh_credentials(replay), CredentialRefresh{});
    ProviderConnection agy{AgyCli{}};
    EXPECT_EQ(connection_refresh_credentials(agy), CredentialRefresh{});
}

} // namespace
} // namespace quarnel::agent
