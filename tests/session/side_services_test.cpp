// The side services of the command-line side: the accounts-overview thread with its Claude model-list cache, the Codex watcher's notices and the
// closures handed to sessions.
#include "session/app_event.h"
#include "tests/session/app_event_errand.h"
#include "session/side_accounts.h"
#include "agent/turn_event.h"
#include "session/side_closures.h"
#include "session/side_codex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "state/env_source.h"
#include "state/lang/lang.h"
#include "agent/journal/signature.h"
#include "json/writer.h"
#include "tests/support/temp_dir.h"

using namespace quarnel;
using namespace quarnel::session;

TEST(SideCodex, EachChangeKindPostsTheConfigurationReadAgain)
{
    const state::InjectedEnv env;
    struct Case {
        const char* what;
        uint16_t kinds;
        size_t posts;
    };
    // Each set bit among the lowest nine is one change. 0b100000101 has bits 0, 2 and 8 set and
    // gives three posts. 0xFF00 sets bits 8 to 15, of which only bit 8 counts, so it gives one.
    const Case cases[] = {{"none", 0, 0}, {"one", 1u << 4, 1}, {"three", 0b100000101, 3}, {"the ninth bit counts, later ones do not", 0xFF00, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto [channel, sender] = session::app_event_channel();
        size_t reads = 0;
        const CodexConfigReader read = [&reads](const state::EnvSource&, std::string_view account) -> Result<CodexConfigNews> {
            ++reads;
            // The limit carries the number of the read, 1000 for the first and 2000 for the
            // second, so the events show that each post had a read of its own and that they arrive
            // in order.
            return CodexConfigNews{std::string(account), {1000 * reads, std::nullopt}};
        };
        // The result says whether the watcher should go on, not whether something was posted: it
        // is true for no changes as well.
        EXPECT_TRUE(codex_watch_notify(c.kinds, env, "codex/work", read, sender));
        EXPECT_EQ(reads, c.posts);
        for (size_t i = 1; i <= c.posts; ++i) {
            // No waiting is needed, because the notifier posts on the calling thread before it
            // returns.
            auto event = channel->try_pop();
            ASSERT_TRUE(event);
            const auto* changed = std::get_if<session::AppEventSettingsChanged>(&*event);
            ASSERT_TRUE(changed);
            const auto* news = std::get_if<session::SettingsCodexLimits>(&changed->change);
            ASSERT_TRUE(news);
            EXPECT_EQ(news->account, "codex/work");
            EXPECT_EQ(news->limits, (accounts::CodexConfigLimits{1000 * i, std::nullopt}));
        }
        EXPECT_FALSE(channel->try_pop());
    }
    {
        SCOPED_TRACE("the UI has gone");
        auto [channel, sender] = session::app_event_channel();
        channel->close();
        const CodexConfigReader read = [](const state::EnvSource&, std::string_view) -> Result<CodexConfigNews> {
            return CodexConfigNews{"codex", {}};
        };
        // With the channel closed the post fails, and false tells the watcher to end.
        EXPECT_FALSE(codex_watch_notify(0b11, env, "codex", read, sender));
        // Without a reader nothing is posted, and the watcher goes on.
        EXPECT_TRUE(codex_watch_notify(0b11, env, "codex", codex_config_read_unavailable, sender));
    }
}

TEST(SideAccounts, TheOverviewIsLoadedThroughTheSnapshotAndTheReadSettlesItsEntryOnce)
{
    quarnel::test::TempDir home;
    // All three directories lie inside the temporary one, so the overview does not depend on the
    // accounts of whoever runs the test.
    const EnvSnapshot snapshot = {{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home / "config").string()},
                                  {"XDG_DATA_HOME", (home / "data").string()}};
    state::InjectedEnv::Vars vars;
    for (const auto& [name, value] : snapshot)
        vars[name] = value;
    const std::filesystem::path config = home / "claude-a";
    const std::string account = "claude-code/work";
    // Gives the model names held for a directory and key. It returns nullopt both when there is no
    // entry and when the entry holds no list, so a test that must tell these apart has to look at
    // the entry's state too.
    const auto ids = [&](const std::filesystem::path& dir, std::string_view key) -> std::optional<std::vector<std::string>> {
        const std::optional<accounts::ClaudeModelsShared> held = accounts::claude_models_cache_lookup(dir, key);
        if (!held || !*held)
            return std::nullopt;
        std::vector<std::string> names;
        for (const accounts::ClaudeModelInfo& model : **held)
            names.push_back(model.id);
        return names;
    };

    auto [channel, sender] = session::app_event_channel();
    size_t reads = 0;
    AccountsOverviewJob job{account, snapshot, config, account,
                            [&reads](const std::filesystem::path&,
                                     std::string_view) -> std::optional<std::vector<accounts::ClaudeModelInfo>> {
                                ++reads;
                                // The model's name carries the number of the read, so the cached
                                // name shows which read filled the entry.
                                return std::vector<accounts::ClaudeModelInfo>{{"opus-" + std::to_string(reads), "", ""}};
                            },
                            sender};
    // The read is marked as begun before the job runs, and the job then settles that entry with
    // what it read.
    ASSERT_TRUE(accounts::claude_models_cache_read_begin(config, account));
    ASSERT_TRUE(accounts_overview_run(job));
    auto event = channel->try_pop();
    ASSERT_TRUE(event);
    const auto* posted = session::app_event_errand<session::AppEventAccountsOverview>(*event);
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->account, account);
    // The expected overview is loaded directly from the same variables, so the posted one must
    // have been read through the job's snapshot and not from the process's environment.
    EXPECT_EQ(posted->overview, accounts::accounts_overview_load(state::InjectedEnv(vars), account));

    // A settled entry stays; the same directory written with a doubled separator is the same entry.
    job.claude_home = home.path() / "" / "claude-a";
    ASSERT_TRUE(accounts_overview_run(job));
    // The second run does read again, but its "opus-2" must not replace the list: no new read was
    // begun, so the entry keeps "opus-1".
    EXPECT_EQ(reads, 2u);
    EXPECT_EQ(ids(home.path().string() + "//claude-a", account), std::vector<std::string>{"opus-1"});
    EXPECT_EQ(ids(config, "claude-code/other"), std::nullopt);

    // A list that cannot be read settles the entry without one; a closed channel ends the thread's
    // work with false.
    job.claude_key = "claude-code/unread";
    job.read_models = [](const std::filesystem::path&, std::string_view) -> std::optional<std::vector<accounts::ClaudeModelInfo>> {
        return std::nullopt;
    };
    // The entry is begun under config while the job still has its own spelling of the directory.
    // Both must lead to the same entry for it to be settled.
    ASSERT_TRUE(accounts::claude_models_cache_read_begin(config, job.claude_key));
    channel->close();
    EXPECT_FALSE(accounts_overview_run(job));
    // The entry settles even though the post failed. The state is checked by itself because the
    // missing list below would look the same for an entry that did not exist.
    EXPECT_EQ(accounts::claude_models_cache_entry(config, job.claude_key).state,
              accounts::ClaudeModelsEntryView::State::Settled);
    EXPECT_EQ(ids(config, job.claude_key), std::nullopt);
}

namespace {

class CaptureOutput final : public OutputSink {
public:
    void write_all(std::string_view bytes) override { text.append(bytes); }
    void flush() override {}
    std::string text;
};

} // namespace

TEST(SideClosures, TheGoalHookRunsOnce)
{
    CaptureOutput out;
    OneshotPrinter printer = oneshot_printer_make(out, true, false);
    OneshotRunState run;
    // The run state only points at the printer, so the printer must outlive every call made
    // through it.
    run.printer = &printer;
    GoalEventCall call(run);
    call(OneshotGoal{agent::GoalRunStatus{agent::GoalRunState::Met, 3, 1200, 0, ""}, "goal met"});
    const std::string first = out.text;
    EXPECT_NE(first.find(R"("type":"goal")"), std::string::npos) << first;
    // The status differs from the first one in two numbers, so a second line would show up in the
    // output even if equal goals were merged.
    call(OneshotGoal{agent::GoalRunStatus{agent::GoalRunState::Met, 4, 1300, 0, ""}, "goal met"});
    EXPECT_EQ(out.text, first);
}

TEST(SideClosures, PositionsAreMappedThroughTheIndexTable)
{
    struct Case {
        const char* what;
        std::vector<size_t> table;
        size_t position;
        size_t mapped;
    };
    // A position inside the table is replaced by the entry there: with {4, 0, 7}, position 2
    // becomes 7. A position at or past the end is passed on as it is, so 3 stays 3, and an empty
    // table changes nothing.
    const Case cases[] = {
        {"inside the table", {4, 0, 7}, 2, 7},
        {"the first entry", {4, 0, 7}, 0, 4},
        {"just past the table", {4, 0, 7}, 3, 3},
        {"an empty table", {}, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<size_t> forwarded;
        const IndexRemapCall call{c.table, [&forwarded](size_t position) { forwarded.push_back(position); }};
        call(c.position);
        // Comparing the whole list also checks that each call forwards exactly once.
        EXPECT_EQ(forwarded, std::vector<size_t>{c.mapped});
    }
    const IndexRemapCall without_forward{{1}, {}};
    without_forward(0); // nothing to forward to: nothing happens
}

TEST(SideClosures, SummaryReportsAddTheirUsageToTheTotalsAndNothingElseDoes)
{
    const uint64_t max = UINT64_MAX;
    agent::TurnReport big;
    // One below the largest value, so adding the second report's 5 must stop at the maximum; a sum
    // that wrapped around would give 3.
    big.input = max - 1;
    big.output = 5;
    big.cost = 10;
    agent::TurnReport more;
    more.input = 5;
    more.output = 6;
    // The request's input and output differ from the report's own 5 and 6. The totals take the
    // report's numbers, 5 + 6 = 11 for output, and only the remaining counters from the request.
    more.request = ai::Usage{.input = 1, .output = 1, .cache_read = 40};
    ai::Usage totals;
    usage_total_call(totals, {agent::TurnEventKind::SummaryReport, agent::SummaryReportPayload{&big}});
    usage_total_call(totals, {agent::TurnEventKind::SummaryReport, agent::SummaryReportPayload{&more}});
    // A summary event may come without a report, and it then leaves the totals as they are.
    usage_total_call(totals, {agent::TurnEventKind::SummaryReport, agent::SummaryReportPayload{nullptr}});
    // A step's usage is not added: its 9 would raise the output total from 11 to 20.
    usage_total_call(totals, agent::TurnEvent::step_end(ai::Usage{.input = 9, .output = 9}, ai::STOP_REASON_NONE));
    usage_total_call(totals, agent::TurnEvent::text("no usage here"));
    EXPECT_EQ(totals.input, max); // a sum that overflows stays at the largest value
    EXPECT_EQ(totals.output, 11u);
    EXPECT_EQ(totals.cache_read, 40u); // the request usage's other counters come along
    EXPECT_EQ(totals.cost, std::optional<uint64_t>(10));
}

TEST(SideClosures, TheWakeClosurePostsMemoryChangedAndReleasesItsSenderWithItself)
{
    auto [channel, sender] = session::app_event_channel();
    // Taken while the channel and the original sender are alive, so any later rise is due to the
    // clone inside the closure.
    const long before = channel.use_count();
    {
        const UiWakeCall wake(sender.clone());
        EXPECT_GT(channel.use_count(), before);
        ASSERT_TRUE(wake());
        ASSERT_TRUE(wake());
        // Two wakes give two events; they are not merged into one.
        for (int i = 0; i < 2; ++i) {
            auto event = channel->try_pop();
            ASSERT_TRUE(event.has_value());
            EXPECT_TRUE(std::holds_alternative<session::AppEventMemoryChanged>(*event));
        }
        EXPECT_FALSE(channel->try_pop().has_value());
        channel->close();
        EXPECT_FALSE(wake()) << "the UI has gone";
    }
    // The closure's reference goes with the closure itself, not with the closing of the channel.
    // If it stayed, the channel would be kept alive after its last user.
    EXPECT_EQ(channel.use_count(), before);
}

namespace {

// Puts the Linear refresh back to "not available yet" when the test ends.
struct CalleesReset {
    // The installed function is shared by the whole process. A destructor also runs when an ASSERT
    // returns early, so no later test finds this test's function, which refers to its local
    // variables.
    ~CalleesReset() { linear_refresh_signins_install(nullptr); }
};

} // namespace

TEST(SideClosures, TheLinearRefreshGetsTheStoredEntries)
{
    CalleesReset reset;
    quarnel::test::TempDir config;
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", config.path().string()}});

    // Nothing installed: not available yet, from both variants.
    ASSERT_FALSE(linear_refresh_call(env).has_value());
    EXPECT_EQ(linear_refresh_call(env).error().kind(), ErrorKind::NotAvailable);
    EXPECT_EQ(LinearRefreshCall{}(env).error().kind(), ErrorKind::NotAvailable);

    std::vector<std::vector<std::string>> seen; // the entry keys of each refresh
    linear_refresh_signins_install([&seen](const state::EnvSource&, const accounts::AuthStore& store) -> Result<void> {
        std::vector<std::string> keys;
        for (const accounts::AuthEntry& entry : store.entries)
            keys.push_back(entry.key);
        seen.push_back(std::move(keys));
        return {};
    });

    // No auth.json: an empty store; a readable one: its entries; a broken one: an empty store.
    ASSERT_TRUE(linear_refresh_call(env).has_value());
    accounts::AuthStore stored;
    // The store is saved to the file in the directory that env names, which is where the refresh
    // looks for it.
    stored.path = (config / "auth.json").string();
    accounts::auth_put_credential(stored, "linear/team", accounts::ApiKeyCredential{"lin_1"});
    accounts::auth_put_credential(stored, "openai", accounts::ApiKeyCredential{"sk-1"});
    ASSERT_TRUE(accounts::auth_save(stored).has_value());
    ASSERT_TRUE(linear_refresh_call(env).has_value());
    // The temporary stream replaces the old content and is closed at the end of the statement, so
    // the next call sees the broken text on disk.
    std::ofstream(config / "auth.json") << "{not json";
    ASSERT_TRUE(linear_refresh_call(env).has_value());
    EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{}, {"linear/team", "openai"}, {}}));

    // The run set-up's variant reuses the session's store, and does nothing once stopped.
    seen.clear();
    // The flag is shared with the closure, so setting it later reaches a closure that has already
    // been built.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    accounts::AuthStore session_store;
    accounts::auth_put_credential(session_store, "linear", accounts::ApiKeyCredential{"lin_2"});
    // The auth.json on disk is still broken at this point, so the key "linear" can only come from
    // the session's store.
    const LinearRefreshCall call{stop, std::make_shared<const accounts::AuthStore>(session_store)};
    ASSERT_TRUE(call(env).has_value());
    stop->store(true);
    // Being stopped counts as success, not as an error: the call returns without a refresh and
    // seen keeps its single entry.
    ASSERT_TRUE(call(env).has_value());
    EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"linear"}}));

    // A failed refresh is reported, not swallowed.
    linear_refresh_signins_install(
        [](const state::EnvSource&, const accounts::AuthStore&) -> Result<void> { return std::unexpected(Error::invalid("refused")); });
    EXPECT_EQ(linear_refresh_call(env), Result<void>(std::unexpected(Error::invalid("refused"))));
}
