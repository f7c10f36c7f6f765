// The account and connection of a UI request: the run's endpoint override goes only to the
// account the run started with.
#include <gtest/gtest.h>

#include "session/run/request_account.h"

namespace {

using namespace quarnel;
using namespace quarnel::session;
using state::AccountAddress;

class RecordingHost final : public RunAccountHost {
public:
    Result<state::AccountAddress> account = state::AccountAddress{"openai", std::nullopt};
    std::vector<std::pair<state::AccountAddress, std::optional<std::string>>> built;

    Result<state::AccountAddress> run_account_for_request(const Invocation&, const RequestContext&) override { return account; }
    Result<agent::ResolvedConnection> model_ref_connection(const state::ModelRef&) override
    {
        return std::unexpected(Error::invalid("unused"));
    }
    Result<std::unique_ptr<agent::ProviderConnection>>
    account_connection_build(const state::AccountAddress& address, const std::optional<std::string>& endpoint) override
    {
        built.emplace_back(address, endpoint);
        return std::make_unique<agent::ProviderConnection>();
    }
};

TEST(RunsetRunAccountResolve, EndpointOverrideFollowsOnlyTheStartingAccount)
{
    const state::AccountAddress openai{"openai", std::nullopt};
    const state::AccountAddress work{"openai", "work"};
    struct Case {
        std::optional<state::AccountAddress> started;
        state::AccountAddress resolved;
        std::optional<std::string> url;
        state::InjectedEnv::Vars env;
        std::optional<std::string> endpoint;
    };
    const Case cases[] = {
        {openai, openai, "https://a.example/v1", {{"QUARNEL_BASE_URL", "https://b.example/v1"}}, "https://a.example/v1"},
        {openai, openai, std::nullopt, {{"QUARNEL_BASE_URL", "https://b.example/v1"}}, "https://b.example/v1"},
        {openai, openai, std::nullopt, {}, std::nullopt},
        // Another account, or an alias of the same provider: the run's address is not its.
        {openai, work, "https://a.example/v1", {}, std::nullopt},
        {work, openai, std::nullopt, {{"QUARNEL_BASE_URL", "https://b.example/v1"}}, std::nullopt},
        // A run that started without an account has no account to carry the override.
        {std::nullopt, openai, "https://a.example/v1", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        RecordingHost host;
        host.account = c.resolved;
        const state::InjectedEnv env(c.env);
        Invocation invocation;
        invocation.url = c.url;
        const RequestContext context{c.started, env};
        ASSERT_TRUE(run_account_resolve(host, context, invocation));
        ASSERT_EQ(host.built.size(), 1u);
        EXPECT_EQ(host.built[0].first, c.resolved);
        EXPECT_EQ(host.built[0].second, c.endpoint) << state::account_address_text(c.resolved);
    }
}

TEST(RunsetRunAccountResolve, AnAccountThatCannotBeResolvedBuildsNothing)
{
    RecordingHost host;
    host.account = std::unexpected(Error::invalid("unknown provider `nope`"));
    const state::InjectedEnv env;
    const Result<std::unique_ptr<agent::ProviderConnection>> resolved =
        run_account_resolve(host, RequestContext{std::nullopt, env}, Invocation{});
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().message(), "unknown provider `nope`");
    EXPECT_TRUE(host.built.empty());

    const auto unbuilt = run_account_resolve(*run_account_host_unavailable(), RequestContext{std::nullopt, env}, Invocation{});
    ASSERT_FALSE(unbuilt);
    EXPECT_EQ(unbuilt.error().message(), "resolving a request's account: not available yet");
}

} // namespace
