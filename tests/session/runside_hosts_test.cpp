// The background-work and advisor hosts the terminal UI starts long work through.
#include "session/hosts.h"

#include <gtest/gtest.h>

#include "state/models/model_ref.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <vector>

using namespace quarnel;
using namespace quarnel::session;

namespace {

// The count goes up in the constructor and down in the destructor, so a count back at zero proves
// that each sink built on it was destroyed. It is a plain int held by reference, so it must
// outlive the sinks and be touched by one thread at a time.
struct CountingSink final : PassEventSink {
    explicit CountingSink(int& alive) : m_alive(alive) { ++m_alive; }
    ~CountingSink() override { --m_alive; }
    int& m_alive;
};

// Waits (bounded) until the condition holds; the threads under test only need to run.
template <class F>
bool eventually(F done)
{
    // The steady clock keeps the limit at 30 seconds even if the system time is changed during the
    // wait.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A pass thread's wait for the test's go, bounded so that a test that stops early cannot hang
// the join.
void held_until_go(const std::shared_future<void>& gate)
{
    // ADD_FAILURE records the failure and lets the thread run on to its end, so the host can still
    // join it.
    if (gate.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        ADD_FAILURE() << "the pass was held for 30 s without the test's go";
}

// Advisor questions that each wait until the test lets them go.
struct HeldAdvisors {
    // Guards both released and runs, which the advisor threads and the test thread share. A test
    // may read runs without it only after join_all.
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, bool> released;
    std::vector<AdvisorRun> runs;

    AdvisorRunner runner()
    {
        // The runner captures this, so the HeldAdvisors must outlive every thread that runs it.
        // The tests call join_all before leaving wherever a question was started.
        return [this](const AdvisorRun& run, AdvisorTicket) -> Result<std::string> {
            std::unique_lock held(lock);
            runs.push_back(run);
            // The predicate is checked before the first wait, so a question released before it
            // starts goes straight through. Looking up an unknown question inserts false into the
            // map, which is why the lookup has to happen under the lock.
            if (!changed.wait_for(held, std::chrono::seconds(30), [&] { return released[run.question]; })) {
                ADD_FAILURE() << "advisor question " << run.question << " was held for 30 s and never released";
                return std::unexpected(Error::not_available("a release of the held question"));
            }
            return "answer to " + run.question;
        };
    }
    void release(const std::string& question)
    {
        {
            // The flag is set under the lock so that it cannot change between a waiter's check and
            // its sleep, where the notification would be lost.
            std::lock_guard held(lock);
            released[question] = true;
        }
        // Every waiter waits for a different question on the same condition variable. Waking just
        // one could pick the wrong thread, which would go back to sleep and leave the released one
        // waiting.
        changed.notify_all();
    }
    size_t started()
    {
        std::lock_guard held(lock);
        return runs.size();
    }
};

// What the questions answered, each through its own request.
struct Answers {
    std::mutex lock;
    std::vector<Result<std::string>> got;
    size_t count()
    {
        std::lock_guard held(lock);
        return got.size();
    }
};

AdvisorRequest ask(std::string question, std::string target = "claude-opus-5@anthropic", Answers* answers = nullptr)
{
    AdvisorRequest request{std::move(target), ai::EffortLevel::High, std::move(question), "ctx", {}, {}};
    // Without an Answers the callback stays empty. With one, it keeps the raw pointer, so the
    // Answers must live until the host has been joined.
    if (answers)
        request.answered = [answers](Result<std::string> answer) {
            std::lock_guard held(answers->lock);
            answers->got.push_back(std::move(answer));
        };
    return request;
}

} // namespace

TEST(BackgroundHost, StopReachesOnlyARunningDreamPassAndJoinWaitsForEveryPass)
{
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    std::shared_ptr<std::atomic<bool>> seen_stop;
    int cleanup_runs = 0;
    PassStarters starters = pass_starters_default();
    starters.dream = [&](std::string, std::string, PassSink) -> Result<PassThread> {
        // The int behind the finished handle is never read here. What matters is that the thread's
        // closure holds a copy of the handle while the pass is running.
        PassThread pass{{}, std::make_shared<int>(0), std::make_shared<std::atomic<bool>>(false)};
        // The pass is handed over to the host, so the test keeps its own reference to the stop
        // flag to see whether the host sets it.
        seen_stop = pass.stop;
        pass.thread = std::thread([gate, finished = pass.finished] { held_until_go(gate); });
        return pass;
    };
    starters.cleanup = [&](PassSink) -> Result<PassThread> {
        // A cleanup pass has no stop flag, so a stop request has nothing to set for it and it runs
        // to its end.
        PassThread pass{{}, std::make_shared<int>(0), nullptr};
        pass.thread = std::thread([gate, &cleanup_runs, finished = pass.finished] {
            held_until_go(gate);
            // A plain int is enough: the test reads it only after join_all, and the join orders
            // the write before the read.
            ++cleanup_runs;
        });
        return pass;
    };
    auto host = background_host_working(std::move(starters));
    EXPECT_FALSE(host->stop_dream_pass()); // nothing running yet
    ASSERT_TRUE(host->start_dream_pass("p", "j", nullptr));
    host->start_cleanup_pass(nullptr);
    EXPECT_TRUE(host->stop_dream_pass());
    EXPECT_TRUE(seen_stop->load());
    // The gate opens only after the stop checks, since a pass that had already finished would make
    // stop_dream_pass return false. It must open before join_all, which would otherwise wait until
    // the passes' 30-second limit.
    go.set_value();
    host->join_all();
    EXPECT_EQ(cleanup_runs, 1);
    EXPECT_FALSE(host->stop_dream_pass()); // joined: no pass left
}

TEST(BackgroundHost, StopAfterTheDreamPassFinishedIsFalse)
{
    std::promise<void> ended;
    PassStarters starters = pass_starters_default();
    starters.dream = [&](std::string, std::string, PassSink) -> Result<PassThread> {
        PassThread pass{{}, std::make_shared<int>(0), std::make_shared<std::atomic<bool>>(false)};
        // The thread's copy of the handle is gone before it says it ended.
        pass.thread = std::thread([&ended, finished = pass.finished]() mutable {
            finished.reset();
            ended.set_value();
        });
        return pass;
    };
    auto host = background_host_working(std::move(starters));
    ASSERT_TRUE(host->start_dream_pass("p", "j", nullptr));
    // The test waits on the promise and not through join_all, so the host still holds the unjoined
    // pass. The false below therefore comes from the pass having finished, not from its having
    // been joined.
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the dream pass did not end within 30 s";
    EXPECT_FALSE(host->stop_dream_pass());
    host->join_all();
}

TEST(BackgroundHost, WorkingHostWithoutTheMaintenanceWorkersSaysSo)
{
    auto host = background_host_working(pass_starters_default());
    const auto dream = host->start_dream_pass("p", "j", nullptr);
    ASSERT_FALSE(dream);
    EXPECT_EQ(dream.error().kind(), ErrorKind::NotAvailable);
}

// A session that runs no passes refuses every dream start, lets the sinks go, and has nothing to
// stop or wait for.
TEST(BackgroundHost, HostOfNoPassesRefusesEveryDreamAndReleasesTheSinks)
{
    auto host = background_host_none();
    int alive = 0;
    // The three ways to start a dream pass are collected so that one loop can hold them to the
    // same refusal.
    const std::vector<Result<void>> starts = {
        host->start_dream_pass("p", "j", std::make_unique<CountingSink>(alive)),
        host->start_dream_pass_shared(1, std::make_unique<CountingSink>(alive)),
        host->start_dream_pass_tracked(2, std::make_unique<CountingSink>(alive)),
    };
    for (const Result<void>& start : starts) {
        ASSERT_FALSE(start);
        EXPECT_EQ(start.error().message(), "auto-dream is unavailable in this mode");
    }
    host->start_cleanup_pass(std::make_unique<CountingSink>(alive));
    // Four sinks were built, three for dreams and one for the cleanup, so zero means that all four
    // were destroyed.
    EXPECT_EQ(alive, 0);
    EXPECT_FALSE(host->stop_dream_pass());
    host->join_all();
}

TEST(AdvisorHost, FifthQuestionIsRefusedUntilOneOfTheFourEnds)
{
    HeldAdvisors held;
    auto host = advisor_host_new(AdvisorRecord{held.runner()}, "house rules");
    Answers answers;
    const std::string target = "claude-opus-5@anthropic";
    // Nothing has been released yet, so these four questions stay under way however the threads
    // are scheduled, and the fifth start must meet a full host.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(host->start_advisor(ask("q" + std::to_string(i), target, &answers))) << i;
    const Result<void> fifth = host->start_advisor(ask("q4", target, &answers));
    ASSERT_FALSE(fifth);
    EXPECT_EQ(fifth.error().message(), "the advisor is busy: 4 questions are under way");

    held.release("q0");
    ASSERT_TRUE(eventually([&] { return answers.count() == 1; }));
    // This start follows as soon as the answer is seen, so the test requires the host to have
    // given the place back by the time it delivers an answer.
    ASSERT_TRUE(host->start_advisor(ask("q5", target, &answers)));
    // Five runs are q0 to q3 and q5. The refused q4 never reaches the runner and is not counted.
    ASSERT_TRUE(eventually([&] { return held.started() == 5; }));
    for (const char* q : {"q1", "q2", "q3", "q5"})
        held.release(q);
    host->join_all();
    std::lock_guard lock(answers.lock);
    ASSERT_EQ(answers.got.size(), 5u);
    // Only the first place is certain: q0 was answered before any other question was released,
    // while the other four may finish in any order.
    EXPECT_EQ(*answers.got[0], "answer to q0");
    // The threads have been joined, so runs is read without its lock. Each run must carry the
    // effort High as the word "high" and the host's text unchanged.
    for (const AdvisorRun& run : held.runs) {
        EXPECT_EQ(run.subagent_type, "advisor");
        EXPECT_EQ(run.target, "claude-opus-5@anthropic");
        EXPECT_EQ(run.effort_word, "high");
        EXPECT_EQ(run.text, "house rules");
    }
}

TEST(AdvisorHost, TargetsAreCheckedBeforeAnythingStarts)
{
    HeldAdvisors held;
    auto host = advisor_host_new(AdvisorRecord{held.runner()}, "");
    // A target of only spaces and tabs counts as no advisor at all, and so gets a different
    // message from one that cannot be parsed.
    const Result<void> blank = host->start_advisor(ask("q", " \t "));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message(), "no advisor appointed: `/model`, Ctrl+H on a line");
    const Result<void> bad = host->start_advisor(ask("q", "gpt@"));
    ASSERT_FALSE(bad);
    // The expected text is built from the parser's own error, so this checks that the host passes
    // the reason on behind its prefix, whatever the parser's wording.
    EXPECT_EQ(bad.error().message(), "the advisor's target: " + state::model_ref_parse("gpt@").error().message());
    EXPECT_EQ(held.started(), 0u);
}

TEST(AdvisorHost, QuestionWithoutEffortAndHostWithoutTextPassNeither)
{
    HeldAdvisors held;
    // Released ahead of the start, so the runner finds the flag set and returns without waiting.
    held.release("q");
    auto host = advisor_host_new(AdvisorRecord{held.runner()}, "");
    // A target with nothing before the "@" is accepted, unlike "gpt@", which has nothing after it.
    AdvisorRequest request = ask("q", "@anthropic");
    request.effort.reset();
    ASSERT_TRUE(host->start_advisor(request));
    host->join_all();
    ASSERT_EQ(held.runs.size(), 1u);
    EXPECT_EQ(held.runs[0].effort_word, std::nullopt);
    // The host was given an empty text, and the run must see it as absent, not as an empty string.
    EXPECT_EQ(held.runs[0].text, std::nullopt);
}

TEST(AdvisorHost, WithoutARecordTheHostRefusesAndAnswersNothing)
{
    Answers answers;
    auto host = advisor_host_new(std::nullopt, "text");
    const Result<void> refused = host->start_advisor(ask("q", "claude-opus-5@anthropic", &answers));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "the advisor is unavailable in this mode");
    host->join_all();
    // A refusal is told only through the returned error. The callback must stay silent, or the
    // caller would hear of the same question twice.
    EXPECT_EQ(answers.count(), 0u);
}
