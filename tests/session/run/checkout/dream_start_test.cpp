// The start of the memory dream pass: the dream folder decides, one pass at a time, the
// "quarnel-dream" thread, and the dream-pass event the UI hears in every case.
#include "session/run/checkout/dream_start.h"
#include "session/app_event.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <future>
#include <mutex>
#include <thread>

namespace quarnel::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The next event of the channel, waiting at most 30 s.
std::optional<AppEvent> dream_next_event(AppEventChannel& channel)
{
    // The steady clock keeps the limit at 30 s even if the system time is changed. `try_pop` is
    // asked again each millisecond, so an event posted by another thread is picked up soon after
    // it arrives.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < give_up) {
        if (std::optional<AppEvent> event = channel.try_pop())
            return event;
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

// What the fake pass saw, and the gate that holds it until the test lets it end.
struct DreamSeen {
    // Guards the fields below, which the pass writes on its own thread. Tests that start a pass
    // join it first and then take this lock to read them.
    std::mutex lock;
    std::vector<std::string> prompts;
    std::vector<std::string> journals;
    std::vector<fs::path> dirs;
    std::vector<std::string> thread_names;
    std::vector<std::chrono::system_clock::time_point> dated;
    std::optional<std::string> runner_account;
    // Shares the flag the pass was given, so a test can still read it after the pass and its input
    // are gone.
    std::shared_ptr<std::atomic<bool>> stop;
    int dir_lookups = 0;
};

class DreamStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto [made_channel, made_sender] = app_event_channel();
        channel = made_channel;
        sender.emplace(made_sender);
        memory = std::make_shared<MemoryState>();
        memory->cwd = "/project";
    }

    // The context with a fake body: `dir` answers the folder look-up, and the pass waits for
    // the gate before it answers `answer`.
    DreamStarterContext context(std::optional<fs::path> dir, Result<std::string> answer = std::string("dreamt"))
    {
        // The lambdas below capture `this`, so a pass must have ended before the fixture is
        // destroyed; tests that start one through the host call `join_all` at their end.
        DreamStarterContext made;
        made.memory = memory;
        made.runner = TaskRunnerConfig{};
        made.runner->account = "openai/night";
        made.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); };
        made.body.dream_dir = [this, dir](const MemoryState& state) -> Result<std::optional<fs::path>> {
            const std::lock_guard guard(seen.lock);
            ++seen.dir_lookups;
            // Compares addresses: the look-up must be handed the very state the context holds, not
            // a copy of it.
            EXPECT_EQ(&state, memory.get());
            return dir;
        };
        made.body.run = [this, answer](DreamPassInput& input) -> Result<std::string> {
            // Linux limits a thread name to 15 characters and a closing null, so 32 bytes always
            // hold it. It is read here because only the pass's own thread can ask for itself with
            // `pthread_self`.
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            {
                // The inner block frees the lock before the wait on the gate. Were it held through
                // the wait, a folder look-up for another start would block until the gate opened.
                const std::lock_guard guard(seen.lock);
                seen.prompts.push_back(input.prompt);
                seen.journals.push_back(input.journal);
                seen.dirs.push_back(input.dream_dir);
                seen.thread_names.push_back(name);
                seen.dated.push_back(input.dated);
                seen.runner_account = input.runner ? std::optional(input.runner->account) : std::nullopt;
                seen.stop = input.stop;
            }
            // Returns at once when the test has already called `go.set_value()`. Otherwise the
            // pass stays running until the test does, and the limit turns a forgotten call into a
            // failure instead of a hang.
            if (gate.wait_for(30s) != std::future_status::ready)
                ADD_FAILURE() << "the dream pass was held for 30 s without the test's go";
            return answer;
        };
        return made;
    }

    std::shared_ptr<AppEventChannel> channel;
    std::optional<AppEventSender> sender;
    std::shared_ptr<MemoryState> memory;
    DreamSeen seen;
    std::promise<void> go;
    // Must be declared after `go`, because members are initialised in order and this one takes its
    // future from it. It is a shared future so that several passes can wait on the same gate; once
    // opened, it stays open.
    std::shared_future<void> gate = go.get_future().share();
};

// The result an event carries; fails the test when the event is missing or of another kind.
std::optional<Result<std::string>> dream_result_of(const std::optional<AppEvent>& event)
{
    // An empty return can mean two things: no usable event, or a dream event that carries no
    // result. Only the first also records a failure, so a test that expects an empty result still
    // fails when no event came.
    if (!event) {
        ADD_FAILURE() << "no event within 30 s";
        return std::nullopt;
    }
    const auto* dream = std::get_if<AppEventDreamPass>(&*event);
    if (!dream) {
        ADD_FAILURE() << "an event of another kind";
        return std::nullopt;
    }
    return dream->result;
}

TEST_F(DreamStartTest, APassRunsOnItsThreadWithWhatTheHostHandsItAndReportsItsResult)
{
    // Opened before the start, so the pass runs straight through.
    go.set_value();
    auto host = background_host_working(PassStarters{.dream = dream_pass_starter(context("/data/dream"))});
    ASSERT_TRUE(host->start_dream_pass("tidy the facts", "/tmp/journal", dream_pass_sink(*sender)));
    const std::optional<Result<std::string>> result = dream_result_of(dream_next_event(*channel));
    ASSERT_TRUE(result.has_value());
    // Two layers are checked: the optional says that the event carries a result, and the `Result`
    // inside it says that the pass succeeded.
    ASSERT_TRUE(*result);
    EXPECT_EQ(**result, "dreamt");
    // Receiving the event doesn't show that the thread has ended; the join does.
    host->join_all();

    const std::lock_guard guard(seen.lock);
    EXPECT_EQ(seen.prompts, std::vector<std::string>{"tidy the facts"});
    EXPECT_EQ(seen.journals, std::vector<std::string>{"/tmp/journal"});
    EXPECT_EQ(seen.dirs, std::vector<fs::path>{"/data/dream"});
    EXPECT_EQ(seen.thread_names, std::vector<std::string>{DREAM_THREAD_NAME});
    EXPECT_EQ(seen.dated, std::vector{std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))});
    EXPECT_EQ(seen.runner_account, "openai/night");
}

TEST_F(DreamStartTest, ASecondStartWhileAPassRunsPostsTheEmptyEventAndStartsNothing)
{
    auto host = background_host_working(PassStarters{.dream = dream_pass_starter(context("/data/dream"))});
    // The gate is still shut, so this pass is surely running when the second start comes.
    ASSERT_TRUE(host->start_dream_pass("first", "", dream_pass_sink(*sender)));
    ASSERT_TRUE(host->start_dream_pass("second", "", dream_pass_sink(*sender)));
    // The first pass can't report before the gate opens, so the event read here belongs to the
    // second start.
    const std::optional<Result<std::string>> refused = dream_result_of(dream_next_event(*channel));
    EXPECT_FALSE(refused.has_value()) << "the second start posts no result";

    // The running pass can be asked to stop; it reads the flag itself.
    EXPECT_TRUE(host->stop_dream_pass());
    go.set_value();
    const std::optional<Result<std::string>> ended = dream_result_of(dream_next_event(*channel));
    EXPECT_TRUE(ended.has_value());
    host->join_all();
    const std::lock_guard guard(seen.lock);
    EXPECT_EQ(seen.prompts, std::vector<std::string>{"first"});
    // The stop request reached the flag that the pass was given. The fake pass doesn't act on it
    // and still ends with its answer.
    ASSERT_TRUE(seen.stop);
    EXPECT_TRUE(seen.stop->load());
}

TEST_F(DreamStartTest, AfterAPassHasReportedTheNextStartRunsANewOne)
{
    go.set_value();
    auto host = background_host_working(PassStarters{.dream = dream_pass_starter(context("/data/dream"))});
    for (const char* prompt : {"one", "two"}) {
        ASSERT_TRUE(host->start_dream_pass(prompt, "", dream_pass_sink(*sender)));
        const std::optional<Result<std::string>> result = dream_result_of(dream_next_event(*channel));
        EXPECT_TRUE(result.has_value()) << prompt;
        // The packet is let go right after the report; wait for it before the next start.
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        // `stop_dream_pass` serves as a probe: it returns true as long as the host still holds a
        // pass. Starting again before it turns false could be refused as a second start. The
        // request does no harm here, since the pass has already reported.
        while (host->stop_dream_pass() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(1ms);
    }
    host->join_all();
    const std::lock_guard guard(seen.lock);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(seen.prompts, (std::vector<std::string>{"one", "two"}));
}

TEST_F(DreamStartTest, WithoutADreamFolderOrMemoryTheEmptyEventIsPostedAndNoThreadStarts)
{
    go.set_value();
    struct Case {
        const char* what;
        bool memory;
        int lookups;
    };
    // The look-up count tells the two cases apart: with memory the folder is asked for once and
    // there is none, while without memory it isn't asked for at all.
    for (const Case c : {Case{"no dream folder", true, 1}, Case{"no memory", false, 0}}) {
        seen.dir_lookups = 0;
        DreamStarterContext made = context(std::nullopt);
        if (!c.memory)
            made.memory = nullptr;
        auto start = dream_pass_starter(std::move(made));
        // The starter is called directly, without the host, so that the returned `PassThread` can
        // be inspected.
        Result<PassThread> pass = start("p", "j", dream_pass_sink(*sender));
        ASSERT_TRUE(pass) << c.what << ": " << pass.error().message();
        EXPECT_FALSE(pass->thread.joinable()) << c.what;
        EXPECT_FALSE(pass->finished) << c.what;
        const std::optional<Result<std::string>> result = dream_result_of(dream_next_event(*channel));
        EXPECT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(seen.dir_lookups, c.lookups) << c.what;
    }
    EXPECT_TRUE(seen.prompts.empty());
}

TEST_F(DreamStartTest, FailuresOfTheLookUpAndOfThePassAreValuesNotSilence)
{
    go.set_value();
    // A failed look-up is the start's error, and nothing is posted.
    DreamStarterContext failing = context("/unused");
    // Replaces only the look-up. The pass itself would still work, so the error must come from
    // here.
    failing.body.dream_dir = [](const MemoryState&) -> Result<std::optional<fs::path>> {
        return std::unexpected(Error::invalid("memory store unreadable"));
    };
    const Result<PassThread> refused = dream_pass_starter(std::move(failing))("p", "j", dream_pass_sink(*sender));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "memory store unreadable");
    EXPECT_FALSE(channel->try_pop().has_value());

    // A pass that fails reports its error through the event.
    auto host = background_host_working(
        PassStarters{.dream = dream_pass_starter(context("/data/dream", std::unexpected(Error::invalid("no model"))))});
    // The start succeeds although the pass will fail: the pass's error travels only in the event.
    ASSERT_TRUE(host->start_dream_pass("p", "j", dream_pass_sink(*sender)));
    const std::optional<Result<std::string>> result = dream_result_of(dream_next_event(*channel));
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().message(), "no model");
    host->join_all();
}

TEST_F(DreamStartTest, WithoutTheMemorySubsystemsPassTheStartSaysSo)
{
    // Nothing installed: neither the folder look-up nor the pass exists yet.
    const Result<PassThread> pass = dream_pass_starter(DreamStarterContext{.memory = memory})("p", "j", dream_pass_sink(*sender));
    ASSERT_FALSE(pass);
    // Memory is set in this context, so the error is about the empty body and differs from the
    // no-memory case, which succeeds and posts an empty event.
    EXPECT_EQ(pass.error().kind(), ErrorKind::NotAvailable);
    EXPECT_EQ(pass.error().message(), "the memory dream pass: not available yet");
    EXPECT_FALSE(channel->try_pop().has_value());
}

} // namespace
} // namespace quarnel::session
