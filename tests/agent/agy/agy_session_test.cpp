// The agy session's records of its conversation: the snapshot a resumed session takes back, the
// checks an offered record must pass, the conversation key, and the live children's stop
// signals the in-place restart fires.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "agent/agy/child.h"
#include "agent/agy/session.h"

namespace quarnel::agent::agy {
namespace {

AgySession session_in(const std::string& dir, const std::string& label = "agy-cli")
{
    AgySession session;
    session.setup.working_dir = dir;
    session.setup.label = label;
    return session;
}

AgyResumeState recorded(const std::string& cwd = "/w")
{
    AgyResumeState state;
    state.id = "conv-1";
    state.cwd = cwd;
    state.model = "gemini-3-flash";
    state.turns = 1;
    state.messages = 2;
    return state;
}

TEST(AgySessionResume, AnOfferIsTakenOnlyWhenItBelongsToTheSession)
{
    struct Case {
        const char* what;
        void (*change)(AgyResumeState&);
        const char* label;
        bool taken;
    };
    const Case cases[] = {
        {"the session's own conversation", [](AgyResumeState&) {}, "agy-cli", true},
        {"another directory", [](AgyResumeState& r) { r.cwd = "/other"; }, "agy-cli", false},
        {"no turn and no message", [](AgyResumeState& r) { r.turns = r.messages = 0; }, "agy-cli", false},
        {"an id that reads as an option", [](AgyResumeState& r) { r.id = "-conv"; }, "agy-cli", false},
        {"an id with a tab", [](AgyResumeState& r) { r.id = "conv\t1"; }, "agy-cli", false},
        {"a blank model", [](AgyResumeState& r) { r.model = "  "; }, "agy-cli", false},
        {"no account stands for the plain one", [](AgyResumeState&) {}, "agy-cli", true},
        {"no account is not a named slot", [](AgyResumeState&) {}, "agy-cli/work", false},
        {"the named slot's own", [](AgyResumeState& r) { r.account = "agy-cli/work"; }, "agy-cli/work", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AgySession session = session_in("/w", c.label);
        session.resume = recorded();
        session.resume->id = "stale";
        AgyResumeState offer = recorded();
        c.change(offer);
        agy_resume_adopt(session, offer);
        ASSERT_EQ(session.resume.has_value(), c.taken);
        if (c.taken) {
            EXPECT_EQ(*session.resume, offer);
        }
    }
}

TEST(AgySessionResume, TheSnapshotWaitsForAGoodTurnAndCountsTheSkippedHistory)
{
    AgySession session = session_in("/w", "agy-cli/work");
    EXPECT_EQ(agy_resume_snapshot(session), std::nullopt);
    session.conversation_id = "conv-9";
    session.transcript.model = "gemini-3-flash";
    session.transcript.effort = "high";
    session.transcript.skip = 2;
    session.transcript.messages = {{"more"}, {"answer"}};
    session.usage_snapshot = std::array<uint64_t, 4>{5, 6, 7, 8};
    session.in_flight = true;
    EXPECT_EQ(agy_resume_snapshot(session), std::nullopt);
    session.in_flight = false;
    const std::optional<AgyResumeState> taken = agy_resume_snapshot(session);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->id, "conv-9");
    EXPECT_EQ(taken->cwd, "/w");
    EXPECT_EQ(taken->account, "agy-cli/work");
    EXPECT_EQ(taken->effort, std::optional<std::string>("high"));
    EXPECT_EQ(taken->messages, 4u);
    EXPECT_EQ(taken->turns, 2u);
    EXPECT_EQ(taken->usage, session.usage_snapshot);
}

TEST(AgySessionResume, ANewConversationKeyOrAResetEmptiesTheConversation)
{
    AgySession session = session_in("/w");
    const auto fill = [&] {
        session.conversation_id = "conv-1";
        session.transcript.model = "m";
        session.transcript.messages = {{"a"}, {"b"}};
        session.resume = recorded();
        session.in_flight = true;
    };
    fill();
    agy_session_set_conversation_key(session, "thread-1"); // the first key is only taken
    EXPECT_EQ(session.conversation_id, "conv-1");
    agy_session_set_conversation_key(session, "thread-1");
    EXPECT_EQ(session.conversation_id, "conv-1");
    agy_session_set_conversation_key(session, "thread-2");
    EXPECT_EQ(session.conversation_id, "");
    EXPECT_EQ(session.transcript.messages.size(), 0u);
    EXPECT_FALSE(session.resume || session.in_flight);
    EXPECT_EQ(session.conversation_key, std::optional<std::string>("thread-2"));

    fill();
    session.output_seen_last = true;
    agy_session_reset(session);
    EXPECT_EQ(session.conversation_id, "");
    EXPECT_FALSE(session.transcript.model || session.resume || session.in_flight || session.output_seen_last);
}

TEST(AgyChildSignals, ALiveChildIsListedAndEndsWhenItsSignalFires)
{
    std::unique_ptr<AgyChild> child =
        AgyChild::start(AgyLaunch{.program = "/bin/sleep", .working_dir = "/", .args = {"30"}, .env = {}});
    bool listed = false;
    for (const auto& signal : cancel_signals_live())
        listed = listed || signal == child->shared();
    ASSERT_TRUE(listed);
    cancel_signal_fire(*child->shared());
    cancel_signal_fire(*child->shared()); // a second fire changes nothing
    EXPECT_TRUE(cancel_signal_wait_finished(*child->shared(), std::chrono::seconds(5)));
}

// agy that ends by itself takes with it what it left running, which would otherwise hold its
// output open: the end reaches the turn driver.
TEST(AgyChildSignals, AChildThatEndsByItselfEndsItsWholeTree)
{
    std::unique_ptr<AgyChild> child = AgyChild::start(
        AgyLaunch{.program = "/bin/sh", .working_dir = "/", .args = {"-c", "sleep 300 & echo ready"}, .env = {}});
    std::optional<AgyChildEvent> ended;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended && std::chrono::steady_clock::now() < until)
        if (std::optional<AgyChildEvent> event = child->receive(std::chrono::milliseconds(100)); event && !event->line)
            ended = event;
    ASSERT_TRUE(ended) << "the end of agy never arrived";
    EXPECT_EQ(ended->ended, AgyErrorCode::SessionEnded);
    EXPECT_TRUE(cancel_signal_wait_finished(*child->shared(), std::chrono::seconds(5)));
}

} // namespace
} // namespace quarnel::agent::agy
