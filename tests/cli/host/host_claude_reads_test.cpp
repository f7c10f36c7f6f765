// The host starts the background Claude Code model read when the UI asks about such an account.
#include "cli/host/cli_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "session/app_event.h"
#include "tests/session/app_event_errand.h"
#include "session/run/host/background_reads.h"
#include "tests/support/temp_dir.h"

namespace quarnel::cli {
namespace {

// Polls a session event channel to learn whether asking a CliHost about an account led to a
// background model read. The helper pops until an event arrives or the limit passes, which serves
// both to await an expected event and to show that no further one follows. The sender must be
// given to the host before the question is put; without one, the lookup for the account stays at
// None.
std::optional<session::AppEvent> host_event_within(session::AppEventChannel& channel, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::optional<session::AppEvent> event = channel.try_pop())
            return event;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

TEST(HostClaudeModelReads, AskingAboutAClaudeCodeAccountPostsItsOverviewLater) {
    quarnel::test::TempDir dir;
    state::InjectedEnv env(state::InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()}});
    CliHost host(env, std::nullopt, "", std::nullopt);
    auto [channel, sender] = session::app_event_channel();
    host.set_event_sender(sender);

    (void)host.describe_accounts({"openai", "claude-code/desk"});
    const std::optional<session::AppEvent> event = host_event_within(*channel, std::chrono::seconds(10));
    ASSERT_TRUE(event) << "no overview within 10 s";
    // Null when the event is of another kind, so the pointer is checked before use.
    const auto* overview = session::app_event_errand<session::AppEventAccountsOverview>(*event);
    ASSERT_NE(overview, nullptr);
    EXPECT_EQ(overview->account, "claude-code/desk");
    // Only the claude-code account was read.
    EXPECT_FALSE(host_event_within(*channel, std::chrono::seconds(1)));
}

TEST(HostClaudeModelReads, WithoutASenderNothingIsRead) {
    quarnel::test::TempDir dir;
    state::InjectedEnv env(state::InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()}});
    CliHost host(env, std::nullopt, "", std::nullopt);
    (void)host.account_overview("claude-code/quiet");
    // The lookup goes by config directory and account; a fresh directory and an account name of
    // its own keep the other test's read out.
    EXPECT_EQ(session::claude_models_lookup(dir.path(), "claude-code/quiet").state,
              accounts::ClaudeModelsLookup::State::None);
}

} // namespace
} // namespace quarnel::cli
