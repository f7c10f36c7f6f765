// The background Claude Code model reads and the Codex home watch of the terminal UI's host.
#include "session/run/host/background_reads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/temp_dir.h"

namespace quarnel::session {
namespace {

// Holds the started bodies instead of running them, so a read stays "running" until the test
// runs it.
struct HeldThreads {
    // The vector only grows: a body that was run stays in it, so its size counts the threads
    // started so far, not the reads still pending.
    std::vector<std::pair<std::string, std::move_only_function<void()>>> bodies;
    // When set, `start()` gives back an error and stores nothing, as if the system had no thread
    // to give.
    bool refuse = false;

    // The returned callable captures `this`, so this object must stay in place for as long as any
    // hooks built from it are used.
    HostThreadStart start() {
        return [this](std::string_view name, std::move_only_function<void()> body) -> Result<void> {
            if (refuse)
                return std::unexpected(Error::invalid("no threads left"));
            bodies.emplace_back(std::string(name), std::move(body));
            return {};
        };
    }
};

// Member order matters here: `env` is built from `dir`, and `sender` is copied from `channel`, so
// both sources must be declared first.
struct ReadWorld {
    test::TempDir dir;
    state::InjectedEnv env{state::InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()}}};
    std::pair<std::shared_ptr<AppEventChannel>, AppEventSender> channel = app_event_channel();
    std::optional<AppEventSender> sender = channel.second;
    HeldThreads threads;
    std::vector<std::string> read_keys;
    // Resetting this makes the fake read fail; a value is handed back as the account's model list.
    std::optional<std::vector<std::string>> list = std::vector<std::string>{"claude-x"};

    ClaudeModelsReadHooks hooks() {
        ClaudeModelsReadHooks h;
        h.start = threads.start();
        // The key is recorded before the list is checked, so failed reads show up in `read_keys`
        // too.
        h.read = [this](const std::filesystem::path&, std::string_view key) -> Result<std::vector<std::string>> {
            read_keys.emplace_back(key);
            if (!list)
                return std::unexpected(Error::not_available("the list"));
            return *list;
        };
        return h;
    }
};

TEST(HostClaudeReads, OneReadPerAccountUntilItFinishes) {
    ReadWorld world;
    claude_models_read_start(world.sender, world.env, "claude-code/work", world.hooks());
    // The first read has not finished, because its body is only held, so this second request must
    // not start another.
    claude_models_read_start(world.sender, world.env, "claude-code/work", world.hooks());
    ASSERT_EQ(world.threads.bodies.size(), 1u);
    EXPECT_EQ(world.threads.bodies[0].first, "quarnel-claude-models-read");
    // The running count and the lookup take only a directory and an account, so their state lives
    // outside `ReadWorld`. The fresh temporary directory of each world is what keeps one test's
    // entries from showing up in another.
    EXPECT_EQ(claude_models_reads_running(world.dir.path(), "claude-code/work"), 1u);
    EXPECT_EQ(claude_models_lookup(world.dir.path(), "claude-code/work").state,
              accounts::ClaudeModelsLookup::State::Collecting);

    // The body runs on the test's own thread, so the checks below can follow at once without
    // waiting.
    world.threads.bodies[0].second();
    EXPECT_EQ(world.read_keys, std::vector<std::string>{"claude-code/work"});
    EXPECT_EQ(claude_models_reads_running(world.dir.path(), "claude-code/work"), 0u);
    const accounts::ClaudeModelsLookup found = claude_models_lookup(world.dir.path(), "claude-code/work");
    EXPECT_EQ(found.state, accounts::ClaudeModelsLookup::State::Found);
    EXPECT_EQ(found.models, std::vector<std::string>{"claude-x"});

    // The finished read posted the account's overview.
    std::optional<AppEvent> event = world.channel.first->try_pop();
    ASSERT_TRUE(event);
    const auto* overview = std::get_if<AppEventAccountsOverview>(&*event);
    ASSERT_NE(overview, nullptr);
    EXPECT_EQ(overview->account, "claude-code/work");

    // Cached now: nothing more starts.
    claude_models_read_start(world.sender, world.env, "claude-code/work", world.hooks());
    // The size is still 1 because the body that already ran stays in the list; a new read would
    // make it 2.
    EXPECT_EQ(world.threads.bodies.size(), 1u);
}

TEST(HostClaudeReads, TheSameAccountUnderTwoDirectoriesGivesTwoReads) {
    ReadWorld first;
    ReadWorld second;
    // Both worlds start their threads here, so one size covers the reads of both directories.
    HeldThreads shared;
    ClaudeModelsReadHooks hooks = first.hooks();
    hooks.start = shared.start();
    claude_models_read_start(first.sender, first.env, "claude-code", hooks);
    claude_models_read_start(second.sender, second.env, "claude-code", hooks);
    // The same directory written another way is the same directory.
    for (const std::filesystem::path& same : {first.dir.path() / ".", first.dir.path() / ""}) {
        // Appending `.` or an empty part changes the spelling but not the directory. If the raw
        // text were the key, these two requests would add two more bodies and the count would be 4
        // instead of 2.
        state::InjectedEnv written(state::InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", same.string()}});
        claude_models_read_start(first.sender, written, "claude-code", hooks);
    }
    EXPECT_EQ(shared.bodies.size(), 2u);
}

TEST(HostClaudeReads, NothingStartsWithoutAClaudeCodeAccountSenderOrDirectory) {
    ReadWorld world;
    const std::optional<AppEventSender> none;
    // With no variables at all there is nothing to derive a configuration directory from.
    state::InjectedEnv homeless;
    claude_models_read_start(world.sender, world.env, "openai", world.hooks());
    // This name begins with `claude-code` but is another account, so a bare prefix match would
    // wrongly start a read.
    claude_models_read_start(world.sender, world.env, "claude-codex", world.hooks());
    claude_models_read_start(world.sender, world.env, "agy-cli", world.hooks());
    claude_models_read_start(none, world.env, "claude-code", world.hooks());
    claude_models_read_start(world.sender, homeless, "claude-code", world.hooks());
    EXPECT_TRUE(world.threads.bodies.empty());
}

TEST(HostClaudeReads, ARefusedThreadLeavesNoEntrySoALaterRequestTriesAgain) {
    ReadWorld world;
    world.threads.refuse = true;
    claude_models_read_start(world.sender, world.env, "claude-code", world.hooks());
    // An entry left behind by the refused start would look like a read in progress and block later
    // requests for this account.
    EXPECT_EQ(claude_models_reads_running(world.dir.path(), "claude-code"), 0u);
    EXPECT_EQ(claude_models_lookup(world.dir.path(), "claude-code").state, accounts::ClaudeModelsLookup::State::None);
    world.threads.refuse = false;
    claude_models_read_start(world.sender, world.env, "claude-code", world.hooks());
    EXPECT_EQ(world.threads.bodies.size(), 1u);
}

TEST(HostClaudeReads, AFailedReadFinishesWithoutAListAndMayBeTriedAgain) {
    ReadWorld world;
    world.list.reset();
    claude_models_read_start(world.sender, world.env, "claude-code/me", world.hooks());
    ASSERT_EQ(world.threads.bodies.size(), 1u);
    world.threads.bodies[0].second();
    // A failed read leaves the state None rather than Found with an empty list, and that lets the
    // next request start again.
    EXPECT_EQ(claude_models_lookup(world.dir.path(), "claude-code/me").state, accounts::ClaudeModelsLookup::State::None);
    claude_models_read_start(world.sender, world.env, "claude-code/me", world.hooks());
    // One of the two bodies is the failed read that already ran; the other is the new attempt.
    EXPECT_EQ(world.threads.bodies.size(), 2u);
}

TEST(HostClaudeReads, ARealThreadPostsTheOverview) {
    ReadWorld world;
    ClaudeModelsReadHooks hooks = world.hooks();
    // Only the thread start is real here; the read is still the fake one and answers from `world`.
    hooks.start = host_thread_start_standard;
    claude_models_read_start(world.sender, world.env, "claude-code/live", hooks);
    // `try_pop` does not wait, so the loop polls with short sleeps, and this limit turns a lost
    // event into a failed test instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::optional<AppEvent> event;
    while (!event && std::chrono::steady_clock::now() < deadline) {
        event = world.channel.first->try_pop();
        if (!event)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(event) << "no overview within 10 s";
    EXPECT_TRUE(std::holds_alternative<AppEventAccountsOverview>(*event));
}

struct WatchWorld {
    // `USERPROFILE` is left out on purpose of the check that the watcher is then given no value
    // for it.
    state::InjectedEnv env{state::InjectedEnv::Vars{{"HOME", "/h"}, {"CODEX_HOME", "/c"}}};
    std::optional<AppEventSender> sender = app_event_channel().second;
    // `codex_watch_ensure` keeps the accounts it has handled in this list, which the caller owns,
    // while `started` is filled by the fake watcher. Comparing the two shows that nothing is
    // listed without a start.
    std::vector<std::string> watched;
    std::vector<std::string> started;
    std::optional<std::string> seen_codex_home;
    std::optional<std::string> seen_userprofile;

    // Each start overwrites the two seen values, so after several starts they describe the last
    // one.
    CodexWatcherStart start() {
        return [this](AppEventSender, std::string account, std::optional<std::string>,
                      std::optional<std::string> userprofile, std::optional<std::string> codex_home) {
            started.push_back(std::move(account));
            seen_userprofile = std::move(userprofile);
            seen_codex_home = std::move(codex_home);
        };
    }
    void ensure(const std::optional<AppEventSender>& with, std::optional<state::AccountAddress> account) {
        codex_watch_ensure(with, account, env, watched, start());
    }
};

TEST(HostCodexWatch, OneWatcherPerCodexAccountForTheLifeOfTheList) {
    WatchWorld world;
    world.ensure(world.sender, state::AccountAddress{"codex", std::nullopt});
    world.ensure(world.sender, state::AccountAddress{"codex", std::nullopt});
    world.ensure(world.sender, state::AccountAddress{"codex", "work"});
    world.ensure(world.sender, state::AccountAddress{"openai", std::nullopt});
    world.ensure(world.sender, std::nullopt);
    // Without a sender the account is neither started nor put on the list.
    world.ensure(std::nullopt, state::AccountAddress{"codex", "other"});
    // Six calls give two starts: the repeated `codex`, the `openai` account, the missing account
    // and the missing sender each add nothing.
    EXPECT_EQ(world.started, (std::vector<std::string>{"codex", "codex/work"}));
    EXPECT_EQ(world.watched, world.started);
    EXPECT_EQ(world.seen_codex_home, "/c");
    EXPECT_FALSE(world.seen_userprofile);
}

TEST(HostCodexWatch, AWatcherThatCouldNotStartIsNotTriedAgain) {
    WatchWorld world;
    int attempts = 0;
    // The callback returns nothing, so its caller cannot learn that a start failed. The account
    // goes on the list either way, and three calls make one attempt.
    CodexWatcherStart failing = [&attempts](AppEventSender, std::string, std::optional<std::string>,
                                            std::optional<std::string>, std::optional<std::string>) { ++attempts; };
    for (int i = 0; i < 3; ++i)
        codex_watch_ensure(world.sender, state::AccountAddress{"codex", std::nullopt}, world.env, world.watched, failing);
    EXPECT_EQ(attempts, 1);
}

} // namespace
} // namespace quarnel::session
