// Model references opened into owned providers, the MCP restart hook and the session's callback
// slot.
#include <gtest/gtest.h>

#include "agent/runset_hooks.h"

namespace {

using namespace quarnel;
using namespace quarnel::agent;

// Resolves every reference to a recorded-answers connection and remembers what it was asked.
class RecordingHost final : public ConnectionHost {
public:
    std::optional<std::string> refusal;
    std::vector<state::ModelRef> asked;

    Result<ResolvedConnection> model_ref_connection(const state::ModelRef& reference) override
    {
        asked.push_back(reference);
        if (refusal)
            return std::unexpected(Error::invalid(*refusal));
        auto connection = std::make_unique<ProviderConnection>();
        RecordedAnswers recorded;
        recorded.dialect = ai::WireDialect::ChatCompletions;
        connection->kind = recorded;
        return ResolvedConnection{std::move(connection),
                                  reference.account ? state::account_address_text(*reference.account) : "anthropic"};
    }
    Result<std::unique_ptr<ProviderConnection>> account_connection_build(const state::AccountAddress&,
                                                                          const std::optional<std::string>&) override
    {
        return std::unexpected(Error::invalid("unused"));
    }
};

TEST(RunsetModelRefOpen, ParsesResolvesAndOwnsTheConnection)
{
    RecordingHost host;
    Result<OpenedModelRef> opened = model_ref_open(host, "  sonnet@anthropic/work ");
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->account_text, "anthropic/work");
    ASSERT_EQ(host.asked.size(), 1u);
    EXPECT_EQ(host.asked[0].model, std::optional<std::string>("sonnet"));
    EXPECT_EQ(host.asked[0].account, (state::AccountAddress{"anthropic", "work"}));
    ASSERT_TRUE(opened->provider);
    EXPECT_TRUE(std::holds_alternative<RecordedAnswers>(opened->provider->connection().kind));
    // The owned connection answers through the provider interface.
    EXPECT_EQ(opened->provider->wire_dialect(), ai::WireDialect::ChatCompletions);
}

TEST(RunsetModelRefOpen, ParseErrorsAndRefusalsComeBackAsTheirLine)
{
    RecordingHost host;
    Result<OpenedModelRef> bad = model_ref_open(host, "sonnet@");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(host.asked.empty()) << "a reference that does not parse never reaches the host";

    host.refusal = "no account anthropic/work";
    Result<OpenedModelRef> refused = model_ref_open(host, "sonnet@anthropic/work");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "no account anthropic/work");

    Result<OpenedModelRef> unbuilt = model_ref_open(*connection_host_unavailable(), "sonnet");
    ASSERT_FALSE(unbuilt);
    EXPECT_EQ(unbuilt.error().message(), "resolving a model's connection: not available yet");
}

class RecordingHub final : public McpRestarter {
public:
    std::vector<std::optional<std::string>> restarts;
    Result<void> restart(const std::optional<std::string>& server) override
    {
        restarts.push_back(server);
        if (server && *server == "broken")
            return std::unexpected(Error::invalid("broken did not start"));
        return {};
    }
};

TEST(RunsetMcpRestartHook, ForwardsAllOrOneServerAndTheHubsAnswer)
{
    auto hub = std::make_shared<RecordingHub>();
    const McpRestartHook hook = mcp_restart_hook(hub);
    EXPECT_TRUE(hook(std::nullopt));
    EXPECT_TRUE(hook(std::string("github")));
    const Result<void> broken = hook(std::string("broken"));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(), "broken did not start");
    EXPECT_EQ(hub->restarts, (std::vector<std::optional<std::string>>{std::nullopt, "github", "broken"}));

    const Result<void> no_hub = mcp_restart_hook(nullptr)(std::nullopt);
    ASSERT_FALSE(no_hub);
    EXPECT_EQ(no_hub.error().message(), "restarting MCP servers: not available yet");
}

// A callable that runs a function when it is destroyed.
struct OnDrop {
    std::function<void()> run;
    ~OnDrop()
    {
        if (run)
            run();
    }
};

TEST(RunsetSessionCallback, NewCallbackIsInPlaceBeforeTheOldOneIsDroppedOutsideTheLock)
{
    SessionCallbackSlot slot;
    std::vector<std::string> heard;
    session_callback_replace(slot, std::make_unique<SessionCallback>([&](std::string_view t) {
        heard.push_back("first " + std::string(t));
    }));
    session_callback_call(slot, "a");

    // The first callback's end calls through the slot: it must find the second one there, and
    // must not find the slot's mutex still held.
    auto drop = std::make_shared<OnDrop>();
    session_callback_replace(slot, std::make_unique<SessionCallback>([&heard, drop](std::string_view t) {
        heard.push_back("second " + std::string(t));
    }));
    drop->run = [&] { session_callback_call(slot, "from the old one's end"); };
    drop.reset();
    session_callback_replace(slot, std::make_unique<SessionCallback>([&](std::string_view t) {
        heard.push_back("third " + std::string(t));
    }));
    session_callback_call(slot, "b");
    EXPECT_EQ(heard, (std::vector<std::string>{"first a", "third from the old one's end", "third b"}));
}

} // namespace
