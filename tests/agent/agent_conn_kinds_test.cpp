// The connection kinds that run no HTTP: recorded answers, the agy delegate, the claude child
// under its watchdog, and the null provider.
#include "agent/provider_connection.h"
#include "agent/session_provider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace quarnel::agent {
namespace {

// Runs each connection kind through the same connection_* calls and compares the chunks, error
// texts and state that come back. The replay tests script a connection with replay_connection and
// gather one request's chunks with replay_chunks. The claude tests put a ScriptedClaude behind the
// bridge, so the watchdog works on a child that is only a handle number. Recorded answers and
// scripted bridges are held by pointer, so a test can still read what was received after the
// connection has taken its own copy or been moved.
ProviderConnection replay_connection(std::vector<std::string> streams,
                                     ai::WireDialect dialect = ai::WireDialect::ChatCompletions)
{
    RecordedAnswers replay;
    // A default-made RecordedAnswers already has its state, so the streams are put behind the
    // existing pointer and no state is made here.
    replay.state->streams = std::move(streams);
    replay.dialect = dialect;
    return ProviderConnection{std::move(replay)};
}

// Sends one request and returns what the sink was given. A failed send is reported with its error
// text but does not stop the helper, so the caller still compares whatever chunks came before the
// failure.
std::vector<std::string> replay_chunks(ProviderConnection& connection)
{
    std::vector<std::string> chunks;
    // The sink sees only a view, so each chunk is copied into a string that outlives the call.
    auto sent = connection_send_request(connection, "{}", [&](std::string_view c) { chunks.emplace_back(c); });
    EXPECT_TRUE(sent.has_value()) << connection_error_text(sent.error());
    return chunks;
}

TEST(AgentConnReplay, FeedsEachRecordedAnswerInTurnThenRunsOut)
{
    // The first answer gives two chunks because its closing [DONE] is not handed on. The second
    // gives one, since neither the comment line nor the ping event without data makes a chunk.
    ProviderConnection connection = replay_connection({
        "data: {\"n\":1}\n\ndata: {\"n\":2}\n\ndata: [DONE]\n\n",
        ": a comment\nevent: x\ndata: {\"n\":3}\n\nevent: ping\n\n", // names, comments and data-less events stay
        "data: {\"n\":4}\n\n",
    });
    EXPECT_EQ(connection_wire_dialect(connection), ai::WireDialect::ChatCompletions);
    EXPECT_EQ(replay_chunks(connection), (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}"}));
    EXPECT_EQ(replay_chunks(connection), (std::vector<std::string>{"{\"n\":3}"}));
    std::vector<std::string> chunks;
    // A one-off request draws on the same queue as ordinary ones, so it takes the third answer.
    ASSERT_TRUE(connection_send_one_off(connection, "{}", [&](std::string_view c) { chunks.emplace_back(c); }));
    EXPECT_EQ(chunks, (std::vector<std::string>{"{\"n\":4}"}));

    // The count in the text includes the request that failed: three were served and this one makes
    // four.
    auto spent = connection_send_request(connection, "{}", [](std::string_view) {});
    ASSERT_FALSE(spent.has_value());
    EXPECT_EQ(connection_error_text(spent.error()), "the recorded answers have run out: there were 4 requests");
    // Running out fails the request alone; the preflight still passes.
    EXPECT_TRUE(connection_preflight(connection).has_value());
    EXPECT_EQ(connection_model_capabilities(connection, "m"), std::nullopt);
}

// The answers are one stream to the event parser: an event left without its closing blank line
// waits for the next answer's bytes, as the bytes of one connection would.
TEST(AgentConnReplay, AnEventLeftOpenIsContinuedByTheNextAnswer)
{
    ProviderConnection connection = replay_connection({
        "data: {\"n\":1}\n\ndata: {\"n\":2}",
        "\n\ndata: {\"n\":3}\n",
        "data: more\n\n",
    });
    // Only the first event is closed by a blank line, so n 2 stays in the parser when the request
    // ends.
    EXPECT_EQ(replay_chunks(connection), (std::vector<std::string>{"{\"n\":1}"}));
    // This answer's leading blank line closes n 2. Its own n 3 ends in a single newline, which
    // finishes the line but not the event, so nothing more comes out yet.
    EXPECT_EQ(replay_chunks(connection), (std::vector<std::string>{"{\"n\":2}"}));
    // The third answer adds a second data line to the open event, and the two lines are joined by
    // a newline into one chunk.
    EXPECT_EQ(replay_chunks(connection), (std::vector<std::string>{"{\"n\":3}\nmore"}));
}

// The connection's dialect decides how an answer is played, never what the text looks like.
TEST(AgentConnReplay, TheDialectDecidesWhetherAnAnswerIsAnEventStream)
{
    const std::string framed = "data: {\"pick\":1}\n\n";
    const std::string plain = "{\"pick\":2}";
    struct Case {
        ai::WireDialect dialect;
        std::vector<std::string> framed_gives;
        std::vector<std::string> plain_gives;
    };
    // In the first five dialects the plain text holds no data line and so gives no chunk. The last
    // two hand each answer over whole, with the framing left in the chunk.
    const std::vector<Case> cases = {
        {ai::WireDialect::AnthropicMessages, {"{\"pick\":1}"}, {}},
        {ai::WireDialect::ChatCompletions, {"{\"pick\":1}"}, {}},
        {ai::WireDialect::GeminiGenerateContent, {"{\"pick\":1}"}, {}},
        {ai::WireDialect::GeminiInteractions, {"{\"pick\":1}"}, {}},
        {ai::WireDialect::OpenAiResponses, {"{\"pick\":1}"}, {}},
        {ai::WireDialect::OptionPicker, {framed}, {plain}},
        {ai::WireDialect::DevinConnect, {framed}, {plain}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh connection, as parser state lasts from one answer to the next.
        // The framed text goes first because the plain one ends without a newline and would run
        // into the line after it.
        ProviderConnection connection = replay_connection({framed, plain}, c.dialect);
        EXPECT_EQ(replay_chunks(connection), c.framed_gives) << static_cast<int>(c.dialect);
        EXPECT_EQ(replay_chunks(connection), c.plain_gives) << static_cast<int>(c.dialect);
    }
}

// Every body is kept in the order it came, the one that found no answer left included, and a
// copy of the connection keeps into the same list.
TEST(AgentConnReplay, KeepsEachRequestBodyBeforeServing)
{
    ProviderConnection connection = replay_connection({"data: 1\n\n"});
    // Copying RecordedAnswers copies the pointer to its state, not the state, which is why both
    // connections draw on one answer and fill one list.
    ProviderConnection copy{std::get<RecordedAnswers>(connection.kind)};
    const ChunkSink sink = [](std::string_view) {};
    ASSERT_TRUE(connection_send_request(connection, "{\"n\":1}", sink).has_value());
    // The single answer went to the first connection, so the copy finds none; its body must be
    // kept all the same.
    ASSERT_FALSE(connection_send_request(copy, "{\"n\":2}", sink).has_value());
    const ReplayState& state = *std::get<RecordedAnswers>(connection.kind).state;
    EXPECT_EQ(state.received, (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}"}));
    EXPECT_EQ(state.requests, 2u);
}

// Two threads make 32 requests each against 64 numbered answers. Which thread gets which number is
// left open; sorted together, the numbers must run from 0 to 63, so a lost answer or one served
// twice shows up.
TEST(AgentConnReplay, CopiesShareTheRecordedAnswersAcrossThreads)
{
    std::vector<std::string> streams;
    for (int i = 0; i < 64; ++i)
        streams.push_back("data: " + std::to_string(i) + "\n\n");
    ProviderConnection first = replay_connection(streams);
    ProviderConnection second{std::get<RecordedAnswers>(first.kind)}; // a subagent's copy shares the state
    std::vector<std::string> got_a, got_b;
    auto run = [](ProviderConnection& c, std::vector<std::string>& got) {
        // A failed ASSERT leaves only this lambda, so that thread stops early and the total
        // checked after the joins comes out short.
        for (int i = 0; i < 32; ++i)
            ASSERT_TRUE(connection_send_request(c, "{}", [&](std::string_view s) { got.emplace_back(s); }).has_value());
    };
    // Each thread fills its own vector, and both are read only after the joins, so the results
    // need no lock.
    std::thread a([&] { run(first, got_a); });
    std::thread b([&] { run(second, got_b); });
    a.join();
    b.join();
    std::vector<int> all;
    for (const auto* got : {&got_a, &got_b})
        for (const std::string& s : *got)
            all.push_back(std::stoi(s));
    std::sort(all.begin(), all.end());
    // This has to be an ASSERT, because the loop below indexes up to 63.
    ASSERT_EQ(all.size(), 64u);
    EXPECT_EQ(std::get<RecordedAnswers>(first.kind).state->received.size(), 64u);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(all[i], i);
}

TEST(AgentConnAgy, DelegateIsNotAvailableYetAndRefusesOneOffText)
{
    ProviderConnection connection{AgyCli{}};
    EXPECT_EQ(connection_wire_dialect(connection), ai::WireDialect::AnthropicMessages);
    // The preflight passes although the request after it fails, so a passed preflight does not
    // mean that the delegate can run.
    EXPECT_TRUE(connection_preflight(connection).has_value());
    auto sent = connection_send_request(connection, "{}", [](std::string_view) {});
    ASSERT_FALSE(sent.has_value());
    EXPECT_NE(connection_error_text(sent.error()).find("not available yet"), std::string::npos)
        << connection_error_text(sent.error());
    ConnectionSideProvider side(connection);
    // The one-off path answers with its own fixed text, not with the one a turn gets.
    EXPECT_EQ(side.send_one_off("{}", [](std::string_view) {}), "agy-cli: this request cannot be delegated as text");

    // Without a running child the thread id waits for the next one; the cancel flag likewise.
    connection_set_thread_id(connection, "conv-1");
    auto flag = std::make_shared<std::atomic<bool>>(false);
    connection_set_cancel_flag(connection, flag);
    const AgyCli& agy = std::get<AgyCli>(connection.kind);
    EXPECT_EQ(agy.pending_thread_id, "conv-1");
    // Compares the pointers, not the flag values: the connection has to hold the caller's own
    // flag, or a later cancel would not reach the child.
    EXPECT_EQ(agy.next_cancel, flag);
    EXPECT_EQ(agy.running_cancel, nullptr);
}

TEST(AgentConnNull, NullProviderAnswersItsFixedTexts)
{
    NullSessionProvider null;
    EXPECT_EQ(null.wire_dialect(), ai::WireDialect::AnthropicMessages);
    EXPECT_EQ(null.preflight(), std::nullopt);
    EXPECT_EQ(null.model_capabilities("m"), std::nullopt);
    EXPECT_EQ(null.send_request("{}", std::nullopt, [](std::string_view) {}),
              "the session's provider is not at hand to the checker's thread");
    const int unused = 0;
    EXPECT_EQ(null.lead_turn(*reinterpret_cast<const RequestParts*>(&unused), {}),
              "this provider leads no turn of its own");
    EXPECT_EQ(null.swap_text("x"), std::nullopt);
    EXPECT_EQ(null.reserved_count(), 0u);
}

// A claude child played by the test: the turn waits until the child is ended or the script
// says it is done.
class ScriptedClaude final : public ClaudeBridge {
public:
    // Silent reports a child handle and then waits to be ended. NeverStarted reports no handle,
    // outlasts the silence limit and then finishes normally.
    enum class Child { Silent, NeverStarted };
    Child child = Child::Silent;
    // Counts the calls to end_child, so a child ended twice is noticed. It is also what the
    // waiting turn looks at to learn that it may return.
    std::atomic<int> ended{0};
    // The bridge calls in the order they came. Ending the child is not listed here but counted in
    // ended.
    std::vector<std::string> calls;
    bool conversation_closed = false;

    std::expected<void, ProviderFailure> turn_exchange(std::string_view, const ChunkSink& sink,
                                                       WatchdogRecord& record) override
    {
        calls.emplace_back("turn");
        if (child == Child::NeverStarted) {
            // Longer than the silence limit, with no child handle for the watchdog to end.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            sink("done");
            return {};
        }
        // The handle must be reported before the wait begins. Without it the watchdog has nothing
        // to end, and the turn would sit out the full 30 s.
        record.child_started(42);
        std::unique_lock guard(m_lock);
        // The predicate is checked before the first sleep, so an end that arrives between the
        // report and the lock is not missed. The 30 s cap turns a watchdog that never fires into a
        // test failure instead of a hang.
        if (!m_wake.wait_for(guard, std::chrono::seconds(30), [&] { return ended.load() != 0; })) {
            ADD_FAILURE() << "the watchdog did not end the silent child within 30 s";
            return std::unexpected(ProviderFailure{8, "the child was never ended"});
        }
        return std::unexpected(ProviderFailure{8, "the child was ended"});
    }
    void end_child(uint64_t handle, const std::optional<std::filesystem::path>&) override
    {
        EXPECT_EQ(handle, 42u);
        // The count is raised under the lock the waiter uses, so it cannot change between the
        // waiter's check and its sleep, where the wake-up would be lost.
        std::lock_guard guard(m_lock);
        ++ended;
        m_wake.notify_all();
    }
    void conversation_session_close() override
    {
        calls.emplace_back("close conversation");
        conversation_closed = true;
    }
    bool conversation_session_closed() override { return conversation_closed; }
    void sessions_close_all() override { calls.emplace_back("close all"); }
    void sessions_set_aside() override { calls.emplace_back("set aside"); }
    void sessions_restore() override { calls.emplace_back("restore"); }
    void refresh_credentials() override { calls.emplace_back("refresh"); }
    bool signin_entry_recheck() override { return stale; }
    void child_scope_register(const CapabilityScope&) override {}
    std::optional<std::filesystem::path> config_dir() override { return std::nullopt; }

    // Stands for a sign-in entry that has changed; set by a test and returned by
    // signin_entry_recheck.
    bool stale = false;

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
};

TEST(AgentConnClaude, SilentChildIsEndedWithTheSilenceText)
{
    struct Case {
        std::chrono::nanoseconds limit;
        const char* text;
    };
    // The two limits together pin the rounding: cutting off would make 500 ms into 0 s, and
    // rounding up would make 1400 ms into 2 s.
    const Case cases[] = {
        {std::chrono::milliseconds(500), "claude said nothing for 1 s"}, // half a second rounds away from zero
        {std::chrono::milliseconds(1400), "claude said nothing for 1 s"},
    };
    for (const Case& c : cases) {
        auto bridge = std::make_shared<ScriptedClaude>();
        ClaudeCode claude;
        claude.bridge = bridge;
        auto ran = claude_turn_run_watched(claude, "{}", [](std::string_view) {}, c.limit);
        ASSERT_FALSE(ran.has_value());
        // The bridge itself returned "the child was ended"; the silence text has to replace it.
        EXPECT_EQ(ran.error().message, c.text);
        EXPECT_EQ(bridge->ended.load(), 1);
        // The conversation's session is closed after the turn, because its child is gone.
        EXPECT_EQ(bridge->calls, (std::vector<std::string>{"turn", "close conversation"}));
        // The watchdog is taken off the connection again once the turn is over.
        EXPECT_EQ(claude.watchdog, nullptr);
    }
    EXPECT_EQ(claude_silence_text(std::chrono::seconds(300)), "claude said nothing for 300 s");
    EXPECT_EQ(claude_silence_text(std::chrono::seconds(20)), "claude said nothing for 20 s");
}

TEST(AgentConnClaude, CancelledChildIsEndedAfterGraceAndTheTurnSucceeds)
{
    auto bridge = std::make_shared<ScriptedClaude>();
    bridge->child = ScriptedClaude::Child::Silent;
    ClaudeCode claude;
    claude.bridge = bridge;
    claude.grace = std::chrono::milliseconds(100);
    // The flag is already set when the turn starts, so the child is ended once the 100 ms grace
    // has passed, long before the scripted wait runs out.
    claude.cancel = std::make_shared<std::atomic<bool>>(true);
    ProviderConnection connection{std::move(claude)};
    auto sent = connection_send_request(connection, "{}", [](std::string_view) {});
    // The bridge reports an error for the ended child, yet a turn the user cancelled counts as a
    // success.
    EXPECT_TRUE(sent.has_value());
    EXPECT_EQ(bridge->ended.load(), 1);
}

TEST(AgentConnClaude, NoChildHandleMeansTheWatchdogNeverFires)
{
    auto bridge = std::make_shared<ScriptedClaude>();
    bridge->child = ScriptedClaude::Child::NeverStarted;
    ClaudeCode claude;
    claude.bridge = bridge;
    std::string got;
    // The limit of 50 ms passes eight times over during the child's 400 ms sleep, but no handle
    // was reported, so nothing is ended and no session is closed.
    auto ran = claude_turn_run_watched(claude, "{}", [&](std::string_view c) { got += c; },
                                       std::chrono::milliseconds(50));
    EXPECT_TRUE(ran.has_value());
    EXPECT_EQ(got, "done");
    EXPECT_EQ(bridge->ended.load(), 0);
    EXPECT_EQ(bridge->calls, (std::vector<std::string>{"turn"}));
}

TEST(AgentConnClaude, OneOffTurnKeepsTheConversationSessions)
{
    auto bridge = std::make_shared<ScriptedClaude>();
    bridge->child = ScriptedClaude::Child::NeverStarted;
    ClaudeCode claude;
    claude.bridge = bridge;
    ProviderConnection connection{std::move(claude)};
    ASSERT_TRUE(connection_send_one_off(connection, "{}", [](std::string_view) {}).has_value());
    // The order protects the conversation: its sessions are set aside before the turn, and only
    // the one-off's are open at "close all". Restoring first would close the conversation's
    // sessions too.
    EXPECT_EQ(bridge->calls, (std::vector<std::string>{"set aside", "turn", "close all", "restore"}));
}

TEST(AgentConnClaude, StaleSignInForgetsCapabilitiesAndWithoutBridgeNothingRuns)
{
    auto bridge = std::make_shared<ScriptedClaude>();
    bridge->stale = true;
    ClaudeCode claude;
    claude.bridge = bridge;
    claude.capabilities_ready = true;
    ProviderConnection connection{std::move(claude)};
    // A stale entry clears the ready mark and raises the changed mark, so capabilities learned
    // under the old sign-in are not used further.
    EXPECT_EQ(connection_refresh_credentials(connection).outcome, CredentialRefreshOutcome::IdentityChanged);
    const ClaudeCode& after = std::get<ClaudeCode>(connection.kind);
    EXPECT_FALSE(after.capabilities_ready);
    EXPECT_TRUE(after.capabilities_changed);
    bridge->stale = false;
    EXPECT_EQ(connection_refresh_credentials(connection).outcome, CredentialRefreshOutcome::Nothing);
    EXPECT_TRUE(connection_preflight(connection).has_value());

    // With no bridge the request has to come back as an error and must not reach for the null
    // pointer.
    ProviderConnection bare{ClaudeCode{}};
    auto sent = connection_send_request(bare, "{}", [](std::string_view) {});
    ASSERT_FALSE(sent.has_value());
    EXPECT_NE(connection_error_text(sent.error()).find("not available yet"), std::string::npos);
}

} // namespace
} // namespace quarnel::agent
