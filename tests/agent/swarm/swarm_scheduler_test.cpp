// The swarm's scheduler with a scripted member runner: turns started once, answers posted,
// failures and quota refusals, the quiet notice, the check run and the pause watcher.
#include "agent/swarm/swarm_scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <thread>

#include "agent/swarm/swarm_posts.h"
#include "agent/swarm/swarm_tools.h"
#include "tests/support/temp_dir.h"

namespace quarnel::agent {
namespace {

using namespace std::chrono_literals;

// A runner whose answers the test gives, one per turn, in order; turns wait until one is there.
struct ScriptedRunner {
    // Guards turns and answers, which the test's thread and the threads of the turns both use.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<MemberTurn> turns;
    std::deque<MemberTurnResult> answers;

    // Notes the turn, then holds it open until the test supplies an answer or the turn is told to
    // stop. The stop probe is asked only when the wait wakes up, so whoever stops a run must also
    // notify changed, or the turn sits out its five seconds.
    MemberTurnResult run(const MemberTurn& turn, const SwarmStopProbe& stop)
    {
        std::unique_lock hold(lock);
        turns.push_back(turn);
        changed.notify_all();
        // Bounded: a test that gives no answer ends the turn as stopped after five seconds.
        changed.wait_for(hold, 5s, [&] { return !answers.empty() || stop(); });
        // The queue is looked at, not the reason the wait ended, so an answer that is already
        // there is returned even when the turn was also told to stop.
        if (answers.empty())
            return {MemberTurnOutcome::Stopped, ""};
        MemberTurnResult result = answers.front();
        answers.pop_front();
        return result;
    }
    // Answers are taken first come, first served: with two turns waiting, either may get this one.
    void answer(MemberTurnOutcome outcome, std::string text)
    {
        const std::lock_guard hold(lock);
        answers.push_back({outcome, std::move(text)});
        changed.notify_all();
    }
    size_t turn_count()
    {
        const std::lock_guard hold(lock);
        return turns.size();
    }
};

// A hub with an empty swarm and a scripted runner. Turns run on threads of their own, so swarm
// state is read and changed under hub->lock. The helpers take that lock themselves and are called
// without it.
struct SwarmScheduler : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<SwarmHub> hub = std::make_shared<SwarmHub>();
    std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
    void SetUp() override
    {
        // The runner is captured as a shared pointer of its own, so a turn still under way keeps
        // it alive whatever the fixture does.
        hub->runner = std::make_shared<const MemberRunner>(
            [r = runner](const MemberTurn& turn, const SwarmStopProbe& stop, const MemberProgressSink& progress) {
                // Each turn reports ten tokens and no cost before it waits, which is what the
                // vitals are checked against later.
                progress({MemberProgress::Kind::Usage, "", 10, std::nullopt});
                return r->run(turn, stop);
            });
        hub->session_dir = dir.path();
        hub->swarm.emplace();
        hub->swarm->task = "the task";
        hub->swarm->run_name = "run";
        hub->swarm->read_marks = true;
    }
    void TearDown() override
    {
        // Every thread of the test ends: the generation moves on and waiting turns stop.
        hub->generation.fetch_add(1);
        runner->changed.notify_all();
        // The hub must not be torn down under a turn that has yet to record its end, so this waits
        // for the count of running turns to reach zero.
        wait_until([&] { return hub->in_flight == 0; });
    }
    void add(std::string_view name)
    {
        const std::lock_guard guard(hub->lock);
        // A failed ASSERT leaves only this helper; the calling test goes on without the member.
        ASSERT_TRUE(swarm_add_member(*hub->swarm, name, "do it", "", "", std::nullopt));
    }
    // Waits, at most five seconds, until the condition holds under the hub lock.
    bool wait_until(const std::function<bool()>& condition)
    {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < end) {
            {
                // The lock is held in a block of its own and released before the sleep; kept
                // through it, it would stop the turns from recording the very results being waited
                // for.
                const std::lock_guard guard(hub->lock);
                if (condition())
                    return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // Looks at the runner and takes only its lock, not the hub's. The count is taken once more at
    // the end, so a turn that starts at the last moment still counts.
    bool wait_turns(size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < end && runner->turn_count() < count)
            std::this_thread::sleep_for(5ms);
        return runner->turn_count() >= count;
    }
    // The reference points into the members vector, so it is good only under the hub lock and
    // until a member is added.
    SwarmMemberRecord& member(size_t i) { return hub->swarm->members[i]; }
};

TEST_F(SwarmScheduler, AJoinStartsOneTurnAndTheAnswerBecomesAPost)
{
    add("ann");
    swarm_kick(*hub);
    // The turn from the first kick is already under way or on its way, so this one must not start
    // another; the count of 1 below confirms it.
    swarm_kick(*hub);
    ASSERT_TRUE(wait_turns(1));
    EXPECT_EQ(runner->turns[0].name, "ann");
    EXPECT_EQ(runner->turns[0].journal, std::filesystem::path("ann.jsonl"));
    EXPECT_EQ(runner->turns[0].prompt.find("[quarnel swarm] You are @ann,"), 0u);
    {
        const std::lock_guard guard(hub->lock);
        EXPECT_TRUE(member(0).in_turn);
        EXPECT_EQ(hub->in_flight, 1u);
    }
    runner->answer(MemberTurnOutcome::Answered, "finished, @lead");
    // Both conditions are needed: the turn must be over and its answer must have become a post
    // before the rest is checked.
    ASSERT_TRUE(wait_until([&] { return !member(0).in_turn && !hub->swarm->posts.empty(); }));
    const std::lock_guard guard(hub->lock);
    EXPECT_EQ(runner->turn_count(), 1u);
    EXPECT_EQ(member(0).state, MemberState::Waiting);
    EXPECT_EQ(hub->swarm->posts[0].from, "ann");
    // The answer mentions @lead, and the post it became, number 1, waits in the lead's inbox.
    EXPECT_EQ(hub->swarm->lead_inbox, std::vector<uint64_t>{1});
    const MemberVitals& vitals = hub->swarm->vitals[0];
    EXPECT_EQ(vitals.tokens, 10u);
    // The runner's usage report carried no cost, so the total is marked as not known instead of
    // being taken as zero.
    EXPECT_TRUE(vitals.cost_unknown);
    EXPECT_EQ(vitals.run_started, 0u);
}

TEST_F(SwarmScheduler, PostsDuringATurnRunItAgainAndAFailureQueuesThem)
{
    add("ann");
    add("bob");
    {
        const std::lock_guard guard(hub->lock);
        // Bob is set to wait so that a single turn starts, and it is certain to be ann's.
        member(1).state = MemberState::Waiting;
    }
    swarm_kick(*hub);
    ASSERT_TRUE(wait_turns(1));
    // Ann's turn is still running. The post is accepted and numbered at once, but it has to wait
    // in her inbox.
    ASSERT_EQ(swarm_post_send(*hub, "lead", {"ann"}, "more please").value_or(""), "post #1 went to @ann");
    runner->answer(MemberTurnOutcome::Failed, "connection reset\nsecond line");
    // A failed first turn makes it wait, with its posts kept and its first prompt to come again.
    ASSERT_TRUE(wait_until([&] { return !member(0).in_turn && hub->swarm->posts.size() == 2; }));
    {
        const std::lock_guard guard(hub->lock);
        EXPECT_EQ(member(0).state, MemberState::Waiting);
        // A failed turn is not counted, and with the count still at 0 the next turn opens with the
        // first prompt again.
        EXPECT_EQ(member(0).turns, 0u);
        EXPECT_EQ(member(0).inbox, std::vector<uint64_t>{1});
        // Only the first line of the failure reaches the notice; "second line" is left out.
        EXPECT_EQ(hub->swarm->posts[1].text, "@ann failed: connection reset. It waits for a post.");
    }
    swarm_post_send(*hub, "lead", {"ann"}, "again");
    swarm_kick(*hub);
    ASSERT_TRUE(wait_turns(2));
    EXPECT_EQ(runner->turns[1].prompt.find("[quarnel swarm] You are @ann,"), 0u);
    EXPECT_NE(runner->turns[1].prompt.find("post #1 from lead to ann"), std::string::npos);
    // Number 2 was the failure notice, so the lead's second post is 3. Both unread posts come with
    // the repeated first prompt.
    EXPECT_NE(runner->turns[1].prompt.find("post #3 from lead to ann"), std::string::npos);
    runner->answer(MemberTurnOutcome::Answered, "ok @lead");
    // The posts are now the lead's 1 and 3, the failure notice 2 and this answer, 4.
    ASSERT_TRUE(wait_until([&] { return !member(0).in_turn && hub->swarm->posts.size() == 4; }));
}

TEST_F(SwarmScheduler, QuietNoticeOnceWhenEveryoneWaitsAndNotWhileTheLeadWorks)
{
    add("ann");
    add("bob");
    {
        const std::lock_guard guard(hub->lock);
        member(0).state = member(1).state = MemberState::Waiting;
        // Everyone is waiting, but a busy lead may still post to somebody, so the kick below must
        // stay silent.
        hub->swarm->lead_busy = true;
    }
    swarm_kick(*hub);
    {
        const std::lock_guard guard(hub->lock);
        EXPECT_TRUE(hub->swarm->posts.empty());
    }
    // The lead is free from here on. Whether this call or the kick after it sends the notice,
    // there must be exactly one.
    swarm_lead_busy_set(*hub, false);
    swarm_kick(*hub);
    const std::lock_guard guard(hub->lock);
    ASSERT_EQ(hub->swarm->posts.size(), 1u);
    EXPECT_EQ(hub->swarm->posts[0].from, "monitor");
    EXPECT_EQ(hub->swarm->posts[0].text, "Every member is quiet (2 waiting, 0 paused) and the work is not done: nobody "
                                         "was asked to go on. Post to a member with swarm_post, or end the swarm.");
}

TEST_F(SwarmScheduler, AQuotaRefusalPausesAndTheWatcherResumesByItself)
{
    add("ann");
    swarm_kick(*hub);
    ASSERT_TRUE(wait_turns(1));
    runner->answer(MemberTurnOutcome::QuotaHit, "429 Too Many Requests\nRetry-After: 0");
    // Retry-After 0: resumed at the watcher's first pass, by itself, with its first prompt again.
    ASSERT_TRUE(wait_turns(2));
    {
        const std::lock_guard guard(hub->lock);
        EXPECT_TRUE(member(0).in_turn);
        EXPECT_NE(hub->swarm->posts[0].text.find("It goes on by itself in 0 s"), std::string::npos);
    }
    EXPECT_EQ(runner->turns[1].prompt.find("[quarnel swarm] You are @ann,"), 0u);
    // The text asks for no delay, just as before. But this turn was itself an automatic
    // resumption, so a second refusal leaves the member paused with no time to resume, and only a
    // post can wake it.
    runner->answer(MemberTurnOutcome::QuotaHit, "quota; retry-after: 0");
    ASSERT_TRUE(wait_until([&] { return !member(0).in_turn && hub->swarm->posts.size() == 2; }));
    const std::lock_guard guard(hub->lock);
    EXPECT_EQ(member(0).state, MemberState::Paused);
    EXPECT_EQ(member(0).until, 0u);
    EXPECT_NE(hub->swarm->posts[1].text.find("Nothing is retried"), std::string::npos);
}

TEST_F(SwarmScheduler, AStoppedRunDropsTheResultOfItsTurns)
{
    add("ann");
    swarm_kick(*hub);
    ASSERT_TRUE(wait_turns(1));
    {
        const std::lock_guard guard(hub->lock);
        swarm_stop(*hub->swarm);
    }
    // The stop probe follows the generation, and the runner asks the probe only when woken, so the
    // notification has to come after this step.
    hub->generation.fetch_add(1);
    runner->changed.notify_all();
    // The turn must have returned before the checks, or the lack of posts would prove nothing.
    ASSERT_TRUE(wait_until([&] { return hub->in_flight == 0; }));
    const std::lock_guard guard(hub->lock);
    EXPECT_TRUE(hub->swarm->posts.empty());
    EXPECT_EQ(member(0).state, MemberState::Killed);
}

// The session leaves its swarm (it ends) while a member's turn runs: the turn is told to stop,
// and whatever it comes back with, a failure included, writes nothing, so the board still says
// the member was working.
TEST_F(SwarmScheduler, LeavingTheSessionMidTurnWritesNothingOfTheTurn)
{
    {
        const std::lock_guard guard(hub->lock);
        SwarmBoard board = swarm_board_open(dir.path() / "run");
        ASSERT_TRUE(board.file) << board.error.value_or("");
        // The state owns the open file from here on. The test reads it by its path later, when the
        // swarm is gone from the hub.
        hub->swarm->board = std::move(board.file);
        hub->swarm->board_path = board.path;
    }
    add("ann");
    swarm_kick(*hub);
    ASSERT_TRUE(wait_turns(1));
    EXPECT_FALSE(swarm_wind_down(*hub, 20ms)) << "the turn still runs";
    swarm_session_leave(*hub);
    // The failure arrives after the session has left, so there is no longer a swarm for it to be
    // recorded in.
    runner->answer(MemberTurnOutcome::Failed, "subagent failed");
    ASSERT_TRUE(swarm_wind_down(*hub, 5s));
    {
        const std::lock_guard guard(hub->lock);
        EXPECT_FALSE(hub->swarm.has_value());
    }
    std::ifstream in(dir.path() / "run" / "board.jsonl");
    const std::string board((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(board.find("failed"), std::string::npos) << board;
    EXPECT_EQ(board.find("\"t\":\"post\""), std::string::npos) << board;
}

TEST_F(SwarmScheduler, ADoneClaimStandsOnlyWhenTheCheckPasses)
{
    // The check runner reads this by reference, so one runner can fail the first claim and pass a
    // later one.
    int exit_code = 2;
    hub->check_runner = std::make_shared<const SwarmCheckRunner>(
        [&exit_code](std::string_view, const std::filesystem::path&, uint64_t, const SwarmStopProbe&) {
            CommandRun run;
            run.exit_code = exit_code;
            run.text = "1 test failed\n";
            return run;
        });
    add("ann");
    add("verifier");
    {
        const std::lock_guard guard(hub->lock);
        member(0).state = member(1).state = MemberState::Waiting;
        // The check has to be set before the claim is posted; without a command the DONE would end
        // the swarm at once.
        ASSERT_TRUE(swarm_set_check(*hub->swarm, "make test"));
        post_submit(*hub->swarm, "verifier", {"lead"}, "@lead DONE", 1);
    }
    swarm_kick(*hub);
    // Post 1 is the claim and post 2 the report of the failed check, which is complete only when
    // check_running is off again.
    ASSERT_TRUE(wait_until([&] { return hub->swarm->posts.size() == 2 && !hub->swarm->check_running; }));
    {
        const std::lock_guard guard(hub->lock);
        EXPECT_FALSE(hub->swarm->finished);
        EXPECT_FALSE(hub->swarm->pending_claim);
        const SwarmPost& failure = hub->swarm->posts[1];
        // The member that made the claim comes first, then the worker. The report wakes both, and
        // those are the two turns awaited below.
        EXPECT_EQ(failure.to, (std::vector<std::string>{"verifier", "ann"}));
        EXPECT_EQ(failure.text, "The swarm's check failed, so the DONE of post #1 does not stand: the work is not done. "
                                "Fix what it says, then ask @verifier to look again.\n\n`make test` in the session's "
                                "tree: exit 2. Its last lines:\n1 test failed");
    }
    // Their turns answer; the next claim passes.
    ASSERT_TRUE(wait_turns(2));
    // Whichever turn takes which answer, only the verifier's DONE is a claim.
    runner->answer(MemberTurnOutcome::Answered, "@lead DONE");
    runner->answer(MemberTurnOutcome::Answered, "@lead DONE");
    exit_code = 0;
    ASSERT_TRUE(wait_until([&] { return hub->swarm->finished; }));
    const std::lock_guard guard(hub->lock);
    EXPECT_FALSE(hub->swarm->lead_inbox.empty());
}

TEST(SwarmQuota, RetryAfterOfAtMostAnHour)
{
    const struct {
        std::string_view text;
        // In milliseconds, like the 1000 passed as the present time: 30 seconds give 1000 + 30000
        // = 31000. A delay of 0 gives 1000, which keeps it apart from the 0 that means no usable
        // time. A mention without a number, or with one too large to hold, is passed over for the
        // next one; 3601 seconds is just past the hour.
        uint64_t until;
    } cases[] = {
        {"HTTP 429\nRetry-After: 30", 31000},
        {"retry-after=0", 1000},
        {"retry-after :=  7", 8000},
        {"retry-after soon; retry-after 20", 21000},
        {"retry-after: 3601", 0},
        {"retry-after: 99999999999999999999999 retry-after=15", 16000},
        {"no time given", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quota_retry_until(c.text, 1000), c.until) << c.text;
}

TEST(SwarmCheckSites, OneSitePerDirectoryVerifiersLeftOut)
{
    SwarmState swarm;
    // Ann and bob get no worktree, so they share the session's own directory and make one site
    // together.
    swarm.members.resize(4);
    swarm.members[0].name = "ann";
    swarm.members[1].name = "bob";
    swarm.members[2].name = "cid";
    swarm.members[2].worktree = MemberWorktree{"/wt/cid", "b"};
    swarm.members[3].name = "verifier";
    swarm.members[3].verifier = true;
    // The verifier's worktree is different from the others, yet it adds no site.
    swarm.members[3].worktree = MemberWorktree{"/wt/v", "b"};
    const std::vector<CheckSite> sites = check_sites_build(swarm, "/session");
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_EQ(sites[0], (CheckSite{"/session", std::nullopt, {"ann", "bob"}}));
    EXPECT_EQ(sites[1], (CheckSite{"/wt/cid", "cid", {"cid"}}));
    // Only ann is left, and she is killed. The session's tree is still checked, as a site with no
    // members to name.
    swarm.members.resize(1);
    swarm.members[0].state = MemberState::Killed;
    EXPECT_EQ(check_sites_build(swarm, "/session"), (std::vector<CheckSite>{{"/session", std::nullopt, {}}}));
}

} // namespace
} // namespace quarnel::agent
