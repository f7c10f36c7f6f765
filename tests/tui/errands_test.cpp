#include "accounts/usage/pools.h"
#include "session/app_event.h"
#include "tui/errands.h"
#include "tui/errands_periodic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tui/effects/errand_book.h"
#include "tui/effects/errand_results.h"
#include "tui/effects/settings_writer.h"
#include "tui/main_loop.h"
#include "tests/tui/counting_host.h"
#include "accounts/usage/usage_refresh.h"
#include "app/errand_state.h"
#include "app/setup_wizard_state.h"

namespace quarnel::tui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A gate the test opens to let errand jobs finish.
struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    void release()
    {
        std::lock_guard guard(lock);
        open = true;
        opened.notify_all();
    }
    bool wait(std::chrono::milliseconds most)
    {
        std::unique_lock guard(lock);
        return opened.wait_for(guard, most, [&] { return open; });
    }
};

ErrandJob gated_job(std::shared_ptr<Gate> gate, std::string key, std::shared_ptr<std::vector<std::string>> order = {},
                    std::shared_ptr<std::mutex> order_lock = {}, ErrandKind kind = ErrandKind::AccountListCheck)
{
    return [gate, key, order, order_lock, kind]() -> session::AppEvent {
        if (order) {
            std::lock_guard guard(*order_lock);
            order->push_back(key);
        }
        gate->wait(5s);
        return errand_text_event(kind, key, std::string("ok"));
    };
}

// Takes the errands' answers off the channel (bounded) and gives each up in the book, as the UI
// thread does when it carries the answer out; the answers taken are kept in `taken`.
bool settle_until(ErrandRegistry& registry, session::AppEventChannel& channel, size_t want,
                  std::chrono::milliseconds most, std::vector<session::AppEventErrandDone>* taken = nullptr)
{
    size_t seen = 0;
    const auto end = Clock::now() + most;
    while (seen < want && Clock::now() < end) {
        std::optional<session::AppEvent> event = channel.pop_until(end);
        if (!event)
            break;
        auto* done = std::get_if<session::AppEventErrandDone>(&*event);
        if (!done)
            continue;
        errand_finished(registry, done->kind, done->key);
        if (taken)
            taken->push_back(*done);
        ++seen;
    }
    return seen >= want;
}

// The same, with each answer carried out as the effect executor does (the book settled, the
// answer applied to the state).
bool settle_applied(ErrandRegistry& registry, session::AppEventChannel& channel, app::AppState& state, size_t want)
{
    std::vector<session::AppEventErrandDone> taken;
    const bool all = settle_until(registry, channel, want, 5s, &taken);
    for (const session::AppEventErrandDone& done : taken)
        if (std::optional<ErrandResult> result = errand_result_of(done))
            errand_result_apply(state, {registry.host, 0, {}}, *result);
    return all;
}

struct ErrandFixture : ::testing::Test {
    std::shared_ptr<session::AppEventChannel> channel;
    std::optional<ErrandRegistry> registry;
    app::AppState state;

    void SetUp() override
    {
        auto [events, sender] = session::app_event_channel();
        channel = std::move(events);
        registry.emplace(std::move(sender), nullptr);
    }
    void TearDown() override { EXPECT_TRUE(errands_shutdown(*registry, 5s)); }
};

TEST_F(ErrandFixture, SameKindAndKeyStartsOnceAndPostsOneEvent)
{
    auto gate = std::make_shared<Gate>();
    int made = 0;
    auto make_for = [&](std::string key) {
        return [&made, gate, key] {
            ++made;
            return gated_job(gate, key, {}, {}, ErrandKind::CatalogRefresh);
        };
    };
    EXPECT_EQ(errand_start(*registry, ErrandKind::CatalogRefresh, "deepseek", make_for("deepseek")).how,
              ErrandStart::Started);
    EXPECT_EQ(errand_start(*registry, ErrandKind::CatalogRefresh, "deepseek", make_for("deepseek")).how,
              ErrandStart::AlreadyPending);
    // Another key is another errand.
    EXPECT_EQ(errand_start(*registry, ErrandKind::CatalogRefresh, "openai", make_for("openai")).how,
              ErrandStart::Started);
    EXPECT_EQ(made, 2);
    gate->release();
    // Each errand posted one event with its kind and key.
    std::vector<session::AppEventErrandDone> taken;
    ASSERT_TRUE(settle_until(*registry, *channel, 2, 5s, &taken));
    EXPECT_TRUE(registry->pending.empty());
    std::vector<std::string> keys;
    for (const session::AppEventErrandDone& done : taken) {
        EXPECT_EQ(done.kind, ErrandKind::CatalogRefresh);
        keys.push_back(done.key);
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"deepseek", "openai"}));
    // Once its answer was carried out, the same errand may run again.
    EXPECT_EQ(errand_start(*registry, ErrandKind::CatalogRefresh, "deepseek", make_for("deepseek")).how,
              ErrandStart::Started);
    gate->release();
    ASSERT_TRUE(settle_until(*registry, *channel, 1, 5s));
}

TEST_F(ErrandFixture, AnAnswerNotYetCarriedOutKeepsTheErrandInTheBook)
{
    auto gate = std::make_shared<Gate>();
    gate->release();
    ASSERT_EQ(errand_start(*registry, ErrandKind::FileWindow, "a.txt:3", [&] {
                  return gated_job(gate, "a.txt:3", {}, {}, ErrandKind::FileWindow);
              }).how,
              ErrandStart::Started);
    // The thread has ended and posted; until the UI thread takes the answer, no second one starts.
    std::optional<session::AppEvent> event = channel->pop_until(Clock::now() + 5s);
    ASSERT_TRUE(event);
    EXPECT_EQ(errand_start(*registry, ErrandKind::FileWindow, "a.txt:3", [&] { return gated_job(gate, "x"); }).how,
              ErrandStart::AlreadyPending);
    const auto& done = std::get<session::AppEventErrandDone>(*event);
    errand_finished(*registry, done.kind, done.key);
    EXPECT_TRUE(registry->pending.empty());
}

TEST_F(ErrandFixture, AHeldBackErrandWhoseThreadCannotStartIsAnsweredAsFailed)
{
    auto gate = std::make_shared<Gate>();
    ASSERT_EQ(errand_start(*registry, ErrandKind::AccountListCheck, "a", [&] { return gated_job(gate, "a"); }).how,
              ErrandStart::Started);
    ASSERT_EQ(errand_start(*registry, ErrandKind::AccountListCheck, "b", [&] { return gated_job(gate, "b"); }).how,
              ErrandStart::HeldBack);
    registry->thread_start = [](std::move_only_function<void()>) -> Result<platform::JoinableThread> {
        return std::unexpected(Error(ErrorKind::Io, "Resource temporarily unavailable"));
    };
    gate->release();
    std::vector<session::AppEventErrandDone> taken;
    ASSERT_TRUE(settle_until(*registry, *channel, 2, 5s, &taken));
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].key, "b");
    EXPECT_EQ(taken[1].kind, ErrandKind::AccountListCheck);
    ASSERT_NE(taken[1].text(), nullptr);
    ASSERT_FALSE(taken[1].text()->has_value());
    EXPECT_EQ(taken[1].text()->error().message(), "the request did not start: Resource temporarily unavailable");
    EXPECT_TRUE(registry->pending.empty());
    EXPECT_FALSE(registry->serial_busy);
}

TEST_F(ErrandFixture, SerialKindsRunOneAfterAnotherInOrder)
{
    auto gate = std::make_shared<Gate>();
    auto order = std::make_shared<std::vector<std::string>>();
    auto order_lock = std::make_shared<std::mutex>();
    for (const char* account : {"a", "b", "c"})
        errand_start(*registry, ErrandKind::AccountListCheck, account,
                     [&] { return gated_job(gate, account, order, order_lock); });
    EXPECT_TRUE(registry->serial_busy);
    EXPECT_EQ(registry->held_back.size(), 2u);
    // A held-back errand counts as pending: asking again does nothing.
    EXPECT_EQ(errand_start(*registry, ErrandKind::AccountListCheck, "b", [&] { return gated_job(gate, "b"); }).how,
              ErrandStart::AlreadyPending);
    // A usage query is serial too: it waits behind the checks.
    EXPECT_EQ(errand_start(*registry, ErrandKind::UsageQuery, "a",
                           [&] { return gated_job(gate, "a", {}, {}, ErrandKind::UsageQuery); })
                  .how,
              ErrandStart::HeldBack);
    gate->release();
    ASSERT_TRUE(settle_until(*registry, *channel, 4, 5s));
    std::lock_guard guard(*order_lock);
    EXPECT_EQ(*order, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(registry->serial_busy);
    EXPECT_TRUE(registry->pending.empty());
}

// An errand that does not answer within its time limit is answered "timed out"; the serial slot
// it held goes to the errand behind it, the same question may be asked again, and the late answer
// of the first never reaches the UI.
TEST_F(ErrandFixture, AnErrandPastItsTimeLimitIsAnsweredTimedOutAndItsLateAnswerDropped)
{
    auto late_gate = std::make_shared<Gate>();
    auto gate = std::make_shared<Gate>();
    ASSERT_EQ(errand_start(*registry, ErrandKind::AccountListCheck, "a", [&] { return gated_job(late_gate, "a"); }).how,
              ErrandStart::Started);
    ASSERT_EQ(errand_start(*registry, ErrandKind::AccountListCheck, "b", [&] { return gated_job(gate, "b"); }).how,
              ErrandStart::HeldBack);
    ASSERT_TRUE(errands_expiry_due(*registry).has_value());
    // Not yet due: nothing happens.
    errands_expire(*registry, Clock::now());
    EXPECT_FALSE(channel->pop_until(Clock::now() + 100ms).has_value());

    errands_expire(*registry, Clock::now() + ERRAND_TIME_LIMIT + 1s);
    std::vector<session::AppEventErrandDone> taken;
    ASSERT_TRUE(settle_until(*registry, *channel, 1, 5s, &taken));
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].key, "a");
    ASSERT_NE(taken[0].text(), nullptr);
    ASSERT_FALSE(taken[0].text()->has_value());
    EXPECT_EQ(taken[0].text()->error().message(), "timed out");
    // "b" got the serial slot and runs; "a" may be asked again.
    EXPECT_TRUE(registry->held_back.empty());
    EXPECT_FALSE(errand_pending(*registry, ErrandKind::AccountListCheck, "a"));
    EXPECT_TRUE(errand_pending(*registry, ErrandKind::AccountListCheck, "b"));

    // The first errand's own answer comes too late and is dropped; "b" answers as usual.
    late_gate->release();
    gate->release();
    taken.clear();
    ASSERT_TRUE(settle_until(*registry, *channel, 1, 5s, &taken));
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].key, "b");
    EXPECT_TRUE(errands_shutdown(*registry, 5s));
    EXPECT_FALSE(channel->pop_until(Clock::now() + 200ms).has_value()) << "no late answer of \"a\"";
    EXPECT_TRUE(registry->pending.empty());
    EXPECT_FALSE(registry->serial_busy);
}

// An errand that answered in time is never answered a second time by its limit.
TEST_F(ErrandFixture, AnAnsweredErrandIsNotTimedOut)
{
    auto gate = std::make_shared<Gate>();
    gate->release();
    ASSERT_EQ(errand_start(*registry, ErrandKind::FileWindow, "a.txt:1", [&] {
                  return gated_job(gate, "a.txt:1", {}, {}, ErrandKind::FileWindow);
              }).how,
              ErrandStart::Started);
    ASSERT_TRUE(settle_until(*registry, *channel, 1, 5s));
    EXPECT_TRUE(errands_shutdown(*registry, 5s));
    errands_expire(*registry, Clock::now() + ERRAND_TIME_LIMIT + 1s);
    EXPECT_FALSE(channel->pop_until(Clock::now() + 100ms).has_value());
    EXPECT_FALSE(errands_expiry_due(*registry).has_value());
}

TEST_F(ErrandFixture, AThreadThatCannotStartLeavesNothingPendingAndSaysWhy)
{
    registry->thread_start = [](std::move_only_function<void()>) -> Result<platform::JoinableThread> {
        return std::unexpected(Error(ErrorKind::Io, "Resource temporarily unavailable"));
    };
    ErrandStarted started =
        errand_start(*registry, ErrandKind::Clipboard, "clipboard", [] { return gated_job(std::make_shared<Gate>(), "x"); });
    EXPECT_EQ(started.how, ErrandStart::Failed);
    EXPECT_EQ(started.failure, "the request did not start: Resource temporarily unavailable");
    EXPECT_TRUE(registry->pending.empty());
    EXPECT_FALSE(registry->serial_busy);
}

TEST_F(ErrandFixture, ImageNoticeTwiceWithoutAHostSaysNotAvailable)
{
    errand_image(*registry, state, "a cat");
    errand_image(*registry, state, "a cat");
    size_t generating = 0;
    size_t unavailable = 0;
    for (const std::string& line : state.transcript) {
        generating += line.find("generating image") != std::string::npos;
        unavailable += line.find("not available yet") != std::string::npos;
    }
    EXPECT_EQ(generating, 2u);
    EXPECT_EQ(unavailable, 2u);
    EXPECT_TRUE(registry->pending.empty());
    // Without the command-line side the balances have nobody to ask: said, and nothing starts.
    state.transcript.clear();
    errand_check_accounts(*registry, state, {"a", "b"});
    ASSERT_EQ(state.transcript.size(), 1u);
    EXPECT_NE(state.transcript.back().find("the command-line side's services"), std::string::npos);
    EXPECT_NE(state.transcript.back().find("not available yet"), std::string::npos);
    EXPECT_TRUE(registry->pending.empty());
    // The set-up guide's check ends at once with the reason instead of waiting for ever.
    app::SetupWizardState& wizard = state.setup_wizard.emplace();
    wizard.page = app::SetupPage::Checking;
    wizard.check_text = "deepseek";
    errand_sign_in_check(*registry, state, "deepseek");
    EXPECT_EQ(wizard.check_state, app::SETUP_CHECK_FAILED);
    EXPECT_NE(wizard.check_detail.find("not available yet"), std::string::npos);
}


// Each pools text is the whole file: those asked for while one is written are not dropped, the
// newest is written once the running write has been answered.
TEST_F(ErrandFixture, PoolsTextsAskedForDuringAWriteAreWrittenNextTheNewestOnly)
{
    CountingHost host;
    registry->host = &host;
    const auto pools_of = [](std::string name) {
        return accounts::PoolsFile{{accounts::CompositeAccount{std::move(name), {}}}, {}, false, {}};
    };
    errand_pools_write(*registry, state, pools_of("a"));
    errand_pools_write(*registry, state, pools_of("b"));
    errand_pools_write(*registry, state, pools_of("c"));
    EXPECT_EQ(host.saved_pools, (std::vector<std::string>{"a"}));
    EffectPlace place{state, std::nullopt, [](session::SessionJob) { return true; }, Clock::now()};
    place.errands = &*registry;
    place.host = &host;
    for (size_t written = 1; written <= 2; ++written) {
        std::optional<session::AppEvent> event = channel->pop_until(Clock::now() + 5s);
        ASSERT_TRUE(event);
        errand_finished_run(place, std::get<session::AppEventErrandDone>(*event));
    }
    EXPECT_EQ(host.saved_pools, (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(registry->pending.empty());
    EXPECT_FALSE(registry->pools_write_next);
}

TEST(ErrandShutdown, StopsWithinItsLimitAndLetsAHangingJobGo)
{
    auto [channel, sender] = session::app_event_channel();
    ErrandRegistry registry(std::move(sender), nullptr);
    auto gate = std::make_shared<Gate>();
    errand_start(registry, ErrandKind::Image, "image", [&] { return gated_job(gate, "image"); });
    const auto begun = Clock::now();
    EXPECT_FALSE(errands_shutdown(registry, 100ms));
    EXPECT_LT(Clock::now() - begun, 2s);
    // The job, once free, posts into a closed channel and ends quietly.
    channel->close();
    gate->release();
    EXPECT_TRUE(errands_shutdown(registry, 5s));
}

// ---- periodic errands ----

// A host whose jobs are counted; everything else is not used by the tick.

struct TickFixture : ::testing::Test {
    std::shared_ptr<session::AppEventChannel> channel;
    CountingHost host;
    std::optional<ErrandRegistry> registry;
    app::AppState state;

    void SetUp() override
    {
        auto [events, sender] = session::app_event_channel();
        channel = std::move(events);
        registry.emplace(std::move(sender), &host);
        state.current_account = "deepseek";
        state.current_model = "deepseek-flash";
    }
    void TearDown() override { EXPECT_TRUE(errands_shutdown(*registry, 5s)); }
};

TEST_F(TickFixture, RoleMarksTakeOnlyAccountsNamedAfterAnAt)
{
    state.errands->roles_enabled = app::USAGE_ROLE_ADVISOR | app::USAGE_ROLE_CHECKER | app::USAGE_ROLE_JUDGE;
    state.settings.advisor = "gpt-5@openai/work";
    state.settings.checker = "deepseek-flash@deepseek"; // the current account: no row of its own
    state.settings.judge = "sonnet";                     // no "@": no row
    state.settings.suggestions = "x@mistral";            // its role is not enabled
    errand_tick(state, *registry, Clock::now());
    std::vector<std::pair<std::string, uint8_t>> rows;
    for (const accounts::UsageRefreshRow& row : state.errands->usage.refresh_rows)
        rows.emplace_back(row.account, row.roles);
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, uint8_t>>{{"deepseek", app::USAGE_ROLE_SESSION},
                                                                   {"openai/work", app::USAGE_ROLE_ADVISOR}}));
}

// Before any prompt the session's account is read once it is needed (2 s after the tick that
// first sees it) and a role's account not at all; a submitted prompt opens a round in which both
// are due.
TEST_F(TickFixture, TheRefreshPlanDecidesWhichRowsAreRead)
{
    state.errands->roles_enabled = app::USAGE_ROLE_ADVISOR;
    state.settings.advisor = "gpt-5@openai";
    const app::Instant now = Clock::now();
    errand_tick(state, *registry, now);
    EXPECT_EQ(host.usage_refresh.load(), 0);
    EXPECT_EQ(errand_next_due(state, *registry, now), now + 2s);
    errand_tick(state, *registry, now + 2s);
    EXPECT_EQ(host.usage_refresh.load(), 1);
    EXPECT_EQ(host.accounts, (std::vector<std::string>{"deepseek"}));
    ASSERT_TRUE(settle_applied(*registry, *channel, state, 1));

    accounts::usage_table_prompt_submitted(state.errands->usage, state.current_account, now + 3s);
    errand_tick(state, *registry, now + 3s);
    EXPECT_EQ(host.accounts, (std::vector<std::string>{"deepseek", "openai"})) << "the advisor's round";
    ASSERT_TRUE(settle_applied(*registry, *channel, state, 1));
    // usage_refresh 0: nothing is ever due, forced or not.
    state.settings.usage_refresh = 0;
    state.errands->usage.refresh_rows[0].forced_at = now;
    EXPECT_EQ(errand_next_due(state, *registry, now + 4s), std::nullopt);
}

TEST_F(TickFixture, DueRowsAreQueriedOnceAndTheSpecialQueryOnlyForItsProviders)
{
    state.errands->roles_enabled = app::USAGE_ROLE_ADVISOR;
    state.settings.advisor = "gpt-5@openai";
    const app::Instant now = Clock::now();
    accounts::usage_table_prompt_submitted(state.errands->usage, state.current_account, now);
    errand_tick(state, *registry, now);
    // deepseek is not a provider of the special query and the advisor's openai account is not
    // the current one: two ordinary queries, the second waiting for the serial slot.
    EXPECT_EQ(host.usage_refresh.load(), 2);
    EXPECT_EQ(host.usage_update.load(), 0);
    EXPECT_EQ(registry->held_back.size(), 1u);
    // Both rows are in flight: nothing is asked twice.
    errand_tick(state, *registry, now);
    EXPECT_EQ(host.usage_refresh.load(), 2);
    EXPECT_EQ(registry->pending.size(), 2u);
    ASSERT_TRUE(settle_applied(*registry, *channel, state, 2));
    for (const accounts::UsageRefreshRow& row : state.errands->usage.refresh_rows) {
        EXPECT_FALSE(row.in_flight) << row.account;
        ASSERT_TRUE(row.started_at) << row.account;
        EXPECT_GE(*row.started_at, now) << "dated by the fresh reading";
    }
    // Not due again inside the round; the session's account comes again 300 s after its reading
    // while the person is active, the advisor's only in a later round.
    errand_tick(state, *registry, now + 10s);
    EXPECT_EQ(host.usage_refresh.load(), 2);
    std::optional<app::Instant> next = errand_next_due(state, *registry, now + 10s);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, *state.errands->usage.refresh_rows[0].started_at + 300s);
    errand_tick(state, *registry, *next);
    EXPECT_EQ(host.usage_refresh.load(), 3);
    EXPECT_EQ(host.accounts.back(), "deepseek");
}

TEST_F(TickFixture, TheCurrentAccountOfAnOwnUsageProviderGetsTheSpecialQuery)
{
    state.current_account = "anthropic/work";
    state.current_model = "sonnet";
    accounts::usage_table_prompt_submitted(state.errands->usage, state.current_account, Clock::now());
    errand_tick(state, *registry, Clock::now());
    EXPECT_EQ(host.usage_update.load(), 1);
    ASSERT_TRUE(registry->last_special);
    EXPECT_EQ(registry->last_special->account, "anthropic/work");
    ASSERT_TRUE(settle_applied(*registry, *channel, state, 1));
    // The record goes once its query has ended.
    const auto end = Clock::now() + 5s;
    while (registry->last_special && Clock::now() < end) {
        errand_tick(state, *registry, Clock::now());
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_FALSE(registry->last_special);
    // Without a current model the same account gets the ordinary query.
    state.current_model.clear();
    for (accounts::UsageRefreshRow& row : state.errands->usage.refresh_rows)
        row.started_at.reset();
    errand_tick(state, *registry, Clock::now());
    EXPECT_EQ(host.usage_update.load(), 1);
    EXPECT_EQ(host.usage_refresh.load(), 1);
}

TEST_F(TickFixture, ReleaseCheckRunsOnlyWhenAskedOrEveryTenMinutes)
{
    state.current_account.clear();
    const app::Instant now = Clock::now();
    state.settings.updates = state::UpdateSource::Off;
    errand_tick(state, *registry, now);
    EXPECT_EQ(host.release.load(), 0);
    EXPECT_EQ(errand_next_due(state, *registry, now), std::nullopt);
    // The person asks: it runs whatever the setting.
    state.errands->release.check_now = true;
    errand_tick(state, *registry, now);
    EXPECT_EQ(host.release.load(), 1);
    EXPECT_TRUE(state.errands->release.person_asked);
    ASSERT_TRUE(settle_applied(*registry, *channel, state, 1));
    // With checks on: at once, then not before 600 seconds.
    state.settings.updates = state::UpdateSource::Site;
    errand_tick(state, *registry, now);
    EXPECT_EQ(host.release.load(), 2);
    ASSERT_TRUE(settle_applied(*registry, *channel, state, 1));
    errand_tick(state, *registry, now + 599s);
    EXPECT_EQ(host.release.load(), 2);
    EXPECT_EQ(errand_next_due(state, *registry, now + 599s), now + RELEASE_CHECK_EVERY);
    errand_tick(state, *registry, now + 600s);
    EXPECT_EQ(host.release.load(), 3);
}

TEST_F(TickFixture, PoolsReloadFollowsTheRequestAndTheLimitsSwitch)
{
    state.current_account.clear();
    errand_tick(state, *registry, Clock::now());
    EXPECT_EQ(host.pools.load(), 0); // switch off, nothing asked
    state.errands->pools.reload_request = true;
    errand_tick(state, *registry, Clock::now());
    EXPECT_EQ(host.pools.load(), 1);
    EXPECT_FALSE(state.errands->pools.reload_request);
    ASSERT_TRUE(settle_applied(*registry, *channel, state, 1));
    // Switch on with pools loaded: the second flag asks for one more reload.
    state.settings.limits_switch = state::LimitsSwitch::Auto;
    state.errands->pools.reload_again = true;
    errand_tick(state, *registry, Clock::now());
    EXPECT_EQ(host.pools.load(), 2);
    EXPECT_FALSE(state.errands->pools.reload_again);
}

TEST_F(TickFixture, AccountErrandsOfTheAccountsWindow)
{
    state.accounts_window.status_line = "old";
    provider_key_question(*registry, state, ProviderKeyAsk::RefreshCatalogWithStatus, "openai");
    EXPECT_EQ(state.accounts_window.status_line, "asking the provider…");
    // Asking twice for the same account's catalog refresh starts one errand.
    provider_key_question(*registry, state, ProviderKeyAsk::RefreshCatalogQuietly, "openai");
    provider_key_question(*registry, state, ProviderKeyAsk::ResetLimits, "openai");
    EXPECT_EQ(registry->pending,
              (std::vector<std::pair<ErrandKind, std::string>>{{ErrandKind::CatalogRefresh, "openai"},
                                                               {ErrandKind::LimitReset, "openai"}}));
    ASSERT_TRUE(settle_applied(*registry, *channel, state, 2));
    EXPECT_TRUE(registry->pending.empty());
}

// Ctrl+B: the account's balance is asked of the host's usage report on an errand, the window's
// status line says so until the answer's first line takes its place, stamped with the time.
TEST_F(TickFixture, TheBalanceOfTheSelectedAccountIsAskedOnAnErrand)
{
    state.accounts_window.open = true;
    provider_key_question(*registry, state, ProviderKeyAsk::CheckWithStatus, "deepseek");
    EXPECT_EQ(state.accounts_window.status_line, "asking the provider\u2026");
    EXPECT_EQ(state.accounts_window.asked_account, std::optional<std::string>("deepseek"));
    // Asked again while it runs: still the one errand.
    provider_key_question(*registry, state, ProviderKeyAsk::CheckWithStatus, "deepseek");
    EXPECT_EQ(registry->pending,
              (std::vector<std::pair<ErrandKind, std::string>>{{ErrandKind::AccountCheck, "deepseek"}}));
    EXPECT_EQ(host.balances_asked, std::vector<std::string>{"deepseek"});
    ASSERT_TRUE(settle_applied(*registry, *channel, state, 1));
    // Stamped with the fetch time, the fixture's clock standing at its start.
    EXPECT_EQ(state.accounts_window.status_line, "usage (fetched 1970-01-01 00:00 UTC)");
    EXPECT_EQ(state.accounts_window.status_kind, 0);
    EXPECT_TRUE(registry->pending.empty());
    EXPECT_FALSE(registry->serial_busy);
}

// F5: every account's balance, one errand after another in the list's order, each answer counted.
TEST_F(TickFixture, EveryAccountsBalanceIsAskedOneAfterAnother)
{
    state.accounts_window.open = true;
    state.accounts_window.accounts_asked = 3;
    errand_check_accounts(*registry, state, {"a", "b", "c"});
    EXPECT_EQ(registry->pending.size(), 3u);
    EXPECT_EQ(registry->held_back.size(), 2u);
    std::vector<session::AppEventErrandDone> taken;
    ASSERT_TRUE(settle_until(*registry, *channel, 3, 5s, &taken));
    ASSERT_EQ(taken.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(taken[i].kind, ErrandKind::AccountListCheck);
        EXPECT_EQ(taken[i].key, std::string(1, char('a' + i)));
        errand_result_apply(state, {&host, 0, {}}, *errand_result_of(taken[i]));
    }
    EXPECT_EQ(host.balances_asked, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(state.accounts_window.accounts_answered, 3u);
}

// A question whose errand cannot start is answered at once with the reason: the status line
// does not stay at "asking the provider…", and the guide's check ends.
TEST_F(TickFixture, AnAccountQuestionThatCannotStartIsAnsweredAtOnce)
{
    registry->thread_start = [](std::move_only_function<void()>) -> Result<platform::JoinableThread> {
        return std::unexpected(Error(ErrorKind::Io, "no threads"));
    };
    state.accounts_window.open = true;
    provider_key_question(*registry, state, ProviderKeyAsk::CheckWithStatus, "deepseek");
    EXPECT_EQ(state.accounts_window.status_line, "the request did not start: no threads");
    EXPECT_EQ(state.accounts_window.status_kind, 1);
    provider_key_question(*registry, state, ProviderKeyAsk::RefreshCatalogWithStatus, "deepseek");
    EXPECT_EQ(state.accounts_window.status_line, "not received \u2014 try again");
    app::SetupWizardState& wizard = state.setup_wizard.emplace();
    wizard.page = app::SetupPage::Checking;
    wizard.check_text = "openai";
    errand_sign_in_check(*registry, state, "openai");
    EXPECT_EQ(wizard.check_state, app::SETUP_CHECK_FAILED);
    EXPECT_EQ(wizard.check_detail, "the request did not start: no threads");
    EXPECT_TRUE(registry->pending.empty());
}

// The guide's check lists the account's models: the session's own model alone when the
// account is the session's, else at most five of the account's, in its order.
TEST_F(TickFixture, ASignInCheckThatListsModelsGoesOnToTheModelPage)
{
    host.overview_models = {"deepseek-pro", "deepseek-flash"};
    app::SetupWizardState& wizard = state.setup_wizard.emplace();
    wizard.page = app::SetupPage::Checking;
    wizard.check_text = "deepseek";
    errand_sign_in_check(*registry, state, "deepseek");
    EXPECT_EQ(registry->pending,
              (std::vector<std::pair<ErrandKind, std::string>>{{ErrandKind::CatalogRefresh, "deepseek"}}));
    ASSERT_TRUE(settle_applied(*registry, *channel, state, 1));
    EXPECT_EQ(wizard.page, app::SetupPage::Model);
    EXPECT_EQ(wizard.models, (std::vector<std::string>{"deepseek-flash"}));
    EXPECT_TRUE(wizard.model_in_use);
    EXPECT_EQ(wizard.selected, 0u);

    host.overview_models = {"m1", "m2", "\x1b[2Jbad", "m3", "m4", "m5", "m6"};
    wizard.page = app::SetupPage::Checking;
    wizard.check_text = "openai";
    wizard.selected = 3;
    errand_sign_in_check(*registry, state, "openai");
    ASSERT_TRUE(settle_applied(*registry, *channel, state, 1));
    EXPECT_EQ(wizard.page, app::SetupPage::Model);
    EXPECT_EQ(wizard.models, (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5"}));
    EXPECT_FALSE(wizard.model_in_use);
    EXPECT_EQ(wizard.selected, 0u);
}

// A row whose query cannot start counts a failure and backs off: once a tick at most, and not
// again before its longer period.
TEST_F(ErrandFixture, AFailingUsageQueryIsTriedOnceATick)
{
    registry->thread_start = [](std::move_only_function<void()>) -> Result<platform::JoinableThread> {
        return std::unexpected(Error(ErrorKind::Io, "no threads"));
    };
    CountingHost host;
    registry->host = &host;
    state.current_account = "deepseek";
    state.errands->plan_flag = true; // immediate: due after the period alone
    const app::Instant now = Clock::now();
    errand_tick(state, *registry, now);
    std::vector<accounts::UsageRefreshRow>& rows = state.errands->usage.refresh_rows;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].failures, 1);
    EXPECT_FALSE(rows[0].in_flight);
    errand_tick(state, *registry, now);
    EXPECT_EQ(rows[0].failures, 1);
    EXPECT_EQ(errand_next_due(state, *registry, now), now + 120s) << "60 s doubled once";
    errand_tick(state, *registry, now + 120s);
    EXPECT_EQ(rows[0].failures, 2);
    registry->host = nullptr;
}

// The main loop fires the periodic errand at its deadline, without any event.
TEST(ErrandLoop, PeriodicErrandFiresOnTheLoopTimer)
{
    TuiStartParams params;
    params.fullscreen = false;
    std::unique_ptr<UiContext> ui = terminal_detect(params, 40, 10, [](std::string_view) { return std::nullopt; });
    ui->app.state->settings.updates = state::UpdateSource::Site;
    auto [channel, sender] = session::app_event_channel();
    CountingHost host;
    ErrandRegistry registry(sender.clone(), &host);
    // The first check is due in 50 ms.
    ui->app.state->errands->release.next_check = Clock::now() + 50ms;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread quit([&] {
        const auto end = Clock::now() + 5s;
        while (host.release.load() == 0 && Clock::now() < end)
            std::this_thread::sleep_for(1ms);
        (void)sender.post(session::AppEventInputBytes{""}); // the end of the input ends the loop
    });
    ASSERT_TRUE(tui_main_loop(*ui, *channel, fds[1], LoopServices{&registry}));
    quit.join();
    EXPECT_EQ(host.release.load(), 1);
    EXPECT_TRUE(errands_shutdown(registry, 5s));
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
} // namespace quarnel::tui
