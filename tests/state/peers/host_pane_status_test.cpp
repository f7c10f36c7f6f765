// The session status record, the reporter's pane requests and the pane host socket.
#include "state/peers/pane_status.h"
#include "state/peers/pane_presence.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "state/env_source.h"
#include "tests/support/temp_dir.h"

using namespace quarnel;
using namespace quarnel::state;

namespace {

// The counter of 1000 makes 1001 the first request number the tests expect. The socket path leads
// nowhere, so a test that needs a host must set pipe_path or pass its own sender.
PaneHost test_registration() {
    PaneHost r;
    r.pipe_path = "/nonexistent/pane.sock";
    r.pane_id = "p7";
    r.source = "tolvy:quarnel";
    r.counter = 1000;
    return r;
}

// Records every line the reporter sends and lets the test wait for a count.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;

    // The sender keeps a pointer to this recorder, so the recorder must outlive the reporter; the
    // tests declare it first for that reason. It returns true for each line, so the reporter sees
    // no failed send.
    PaneSender sender() {
        return [this](std::string_view line, PaneHost&) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
            changed.notify_all();
            return true;
        };
    }
    // False when fewer lines came within 30 s.
    [[nodiscard]] bool wait_for(size_t count) {
        // The count is the total since the start, not the number of new lines, so a wait for lines
        // that have already come returns at once.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return lines.size() >= count; });
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// The version is read under the record's own mutex, the one a waiter holds when it tests the
// version.
uint64_t version_of(AgentStatus& status) {
    std::lock_guard lock(status.mutex);
    return status.version;
}

} // namespace

TEST(PaneStatus, StatusLineIsCutTrimmedAndRepublishingItChangesNothing) {
    struct Case {
        std::string text;
        std::string doing;
    };
    // The limit is 80 characters, not bytes: 79 letters and two Cyrillic ones keep the first
    // Cyrillic letter, 80 characters in 81 bytes. Control characters become spaces. In the last
    // case the stray FF and the broken E2 80 pair give one replacement mark each. The "del"
    // literal is split because "\x7Fc1" would be read as one longer hex escape.
    const Case cases[] = {
        {std::string(100, 'x'), std::string(80, 'x')},
        {"  run\ttests \n", "run tests"},
        {"\xC2\xA0 wide \xE2\x80\x83", "wide"}, // no-break and em spaces trimmed
        {std::string(79, 'a') + "\xD0\xB6\xD0\xB6", std::string(79, 'a') + "\xD0\xB6"}, // cut counts characters
        {"del\x7F" "c1\xC2\x85x", "del c1 x"},
        // Direction overrides, isolates and invalid bytes never reach the pane as themselves.
        {"admin\u202Etxt.exe \u2066x\u2069", "admin\uFFFDtxt.exe \uFFFDx\uFFFD"},
        {"bad\xFF\xE2\x80 end", "bad\uFFFD\uFFFD end"},
    };
    for (const Case& c : cases) {
        AgentStatus status;
        pane_status_publish(status, c.text);
        EXPECT_EQ(status.input.fields.doing, c.doing) << c.text;
        uint64_t version = version_of(status);
        // One publish is exactly one step, from 0 to 1. The second publish cleans to the same
        // text, so the version stays at 1 and waiters have no change to act on.
        EXPECT_EQ(version, 1u) << c.text;
        pane_status_publish(status, c.text);
        EXPECT_EQ(version_of(status), version) << c.text;
    }
}

TEST(PaneStatus, StateFollowsTheTopQuestionThenBusy) {
    AgentStatus status;
    EXPECT_EQ(status.input.fields.state, PaneAgentState::Idle);
    agent_status_update(status, [](AgentStatusInput& in) { in.busy = true; });
    EXPECT_EQ(status.input.fields.state, PaneAgentState::Working);
    // Questions form a stack whose last entry decides the state. Busy is still true here, yet the
    // question hides it.
    agent_status_update(status, [](AgentStatusInput& in) { in.questions.push_back(PaneQuestion::Answer); });
    EXPECT_EQ(status.input.fields.state, PaneAgentState::AwaitingAnswer);
    agent_status_update(status, [](AgentStatusInput& in) { in.questions.push_back(PaneQuestion::Decision); });
    EXPECT_EQ(status.input.fields.state, PaneAgentState::AwaitingDecision);
    // Both inputs change inside one update, and the state is worked out from the result: no
    // question and not busy gives Idle.
    agent_status_update(status, [](AgentStatusInput& in) { in.questions.clear(); in.busy = false; });
    EXPECT_EQ(status.input.fields.state, PaneAgentState::Idle);
    uint64_t version = version_of(status);
    // The version moves when a value changes, not when an update is made; writing false over false
    // leaves it alone.
    agent_status_update(status, [](AgentStatusInput& in) { in.busy = false; });
    EXPECT_EQ(version_of(status), version);
}

TEST(PaneStatus, ATurnShowsItsModelAndAccountWhileItRuns) {
    AgentStatus status;
    shared_status_turn_start(status, "m1", "p/a");
    EXPECT_EQ(status.input.fields.model, "m1");
    EXPECT_EQ(status.input.fields.account, "p/a");
    EXPECT_TRUE(status.input.busy);
    EXPECT_EQ(status.input.fields.state, PaneAgentState::Working);
    // The version is kept as the baseline for the repeated start below, which must leave it equal.
    uint64_t running = version_of(status);
    EXPECT_GT(running, 0u);
    // The same turn start again changes nothing and wakes nobody.
    shared_status_turn_start(status, "m1", "p/a");
    EXPECT_EQ(version_of(status), running);

    shared_status_turn_end(status);
    EXPECT_FALSE(status.input.busy);
    EXPECT_EQ(status.input.fields.state, PaneAgentState::Idle);
    // The model and account stay for the idle session; an end without a turn changes nothing.
    EXPECT_EQ(status.input.fields.model, "m1");
    uint64_t idle = version_of(status);
    EXPECT_GT(idle, running);
    // Ending a turn that is not running must be harmless, so the version has to stay where the
    // first end left it.
    shared_status_turn_end(status);
    EXPECT_EQ(version_of(status), idle);

    // A turn whose account is not known keeps the one shown; a new model replaces the old.
    shared_status_turn_start(status, "m2", "");
    // An empty account means unknown and does not erase "p/a", while the model is replaced at
    // once. Only the next start, which names "q/b", changes the account.
    EXPECT_EQ(status.input.fields.model, "m2");
    EXPECT_EQ(status.input.fields.account, "p/a");
    shared_status_turn_start(status, "m2", "q/b");
    EXPECT_EQ(status.input.fields.account, "q/b");
}

TEST(PaneStatus, AnOpenQuestionWinsOverTheTurnAtItsStartAndEnd) {
    for (PaneQuestion question : {PaneQuestion::Decision, PaneQuestion::Answer}) {
        AgentStatus status;
        agent_status_update(status, [&](AgentStatusInput& in) { in.questions.push_back(question); });
        // The cast needs both enums to give a decision and an answer the same numbers. Renumbering
        // one of them without the other breaks this test.
        const auto blocked = static_cast<PaneAgentState>(question);
        // Start and end still flip busy underneath the question. That is what lets the state
        // return to Working once the questions are cleared during a turn.
        shared_status_turn_start(status, "m1", "p/a");
        EXPECT_TRUE(status.input.busy);
        EXPECT_EQ(status.input.fields.state, blocked);
        shared_status_turn_end(status);
        EXPECT_FALSE(status.input.busy);
        EXPECT_EQ(status.input.fields.state, blocked);
        // Once answered, the state is the turn's again.
        shared_status_turn_start(status, "m1", "p/a");
        agent_status_update(status, [](AgentStatusInput& in) { in.questions.clear(); });
        EXPECT_EQ(status.input.fields.state, PaneAgentState::Working);
    }
}

TEST(PaneStatus, AWaiterIsWokenByATurnStartWithTheRecordAlreadyRunning) {
    AgentStatus status;
    // Taken before the thread starts, so a turn start that beats the waiter to the lock is not
    // lost: the predicate then finds a changed version at once and does not wait for a
    // notification.
    uint64_t before = version_of(status);
    std::optional<AgentStatusSnapshot> seen;
    std::thread waiter([&] {
        std::unique_lock lock(status.mutex);
        // The fields are copied under the same lock as the check, at the first moment the record
        // shows a new version and busy. A model or state filled in later, under a second lock,
        // could be missed here.
        if (status.wake.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return status.version != before && status.input.busy; }))
            seen = status.input.fields;
    });
    shared_status_turn_start(status, "m1", "p/a");
    waiter.join();
    // The join comes first, so seen can be read without a lock; it is empty if the wait ran out.
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->model, "m1");
    EXPECT_EQ(seen->state, PaneAgentState::Working);
}

TEST(PaneStatus, RequestLinesHaveTheirMembersInOrder) {
    PaneHost r = test_registration();
    AgentStatusSnapshot s;
    s.agent_session_id = "s-1";
    s.start_source = SessionStartSource::Resume;
    s.state = PaneAgentState::AwaitingDecision;
    // The session line tells the id and how the session began, but no state. The number appears
    // twice, at the end of the id and as seq, and both must agree.
    EXPECT_EQ(pane_report_session_line(r, 1001, s),
              "{\"id\":\"tolvy:quarnel:1001\",\"method\":\"pane.report_agent_session\",\"params\":{\"pane_id\":\"p7\","
              "\"source\":\"tolvy:quarnel\",\"agent\":\"quarnel\",\"seq\":1001,\"agent_session_id\":\"s-1\","
              "\"session_start_source\":\"resume\"}}\n");
    // A waiting decision is sent as "blocked", with the message telling which kind of wait it is.
    // The start source is left out of this line.
    EXPECT_EQ(pane_report_agent_line(r, 1002, s),
              "{\"id\":\"tolvy:quarnel:1002\",\"method\":\"pane.report_agent\",\"params\":{\"pane_id\":\"p7\","
              "\"source\":\"tolvy:quarnel\",\"agent\":\"quarnel\",\"seq\":1002,\"state\":\"blocked\","
              "\"message\":\"awaiting your decision\",\"agent_session_id\":\"s-1\"}}\n");
    // An empty session id drops its member altogether instead of sending an empty string, and
    // Working has no message, so the line ends at the state.
    s.agent_session_id.clear();
    s.state = PaneAgentState::Working;
    EXPECT_EQ(pane_report_agent_line(r, 1003, s),
              "{\"id\":\"tolvy:quarnel:1003\",\"method\":\"pane.report_agent\",\"params\":{\"pane_id\":\"p7\","
              "\"source\":\"tolvy:quarnel\",\"agent\":\"quarnel\",\"seq\":1003,\"state\":\"working\"}}\n");
    EXPECT_EQ(pane_release_line(r, 1004),
              "{\"id\":\"tolvy:quarnel:1004\",\"method\":\"pane.release_agent\",\"params\":{\"pane_id\":\"p7\","
              "\"source\":\"tolvy:quarnel\",\"agent\":\"quarnel\",\"seq\":1004}}\n");
}

TEST(PaneStatus, ReporterSendsSessionOnlyOnceItHasAnIdAndReleasesLast) {
    auto status = std::make_shared<AgentStatus>();
    Recorder recorder;
    StatusReporter reporter = status_reporter_start(status, test_registration(), nullptr, recorder.sender());
    ASSERT_TRUE(reporter.running());
    ASSERT_TRUE(recorder.wait_for(1)) << "line 1 of the reporter did not come within 30 s";
    // With no session id yet, the first line is the agent report, and it takes number 1001; no
    // session line comes before it and no number is skipped.
    EXPECT_EQ(recorder.snapshot()[0], pane_report_agent_line(test_registration(), 1001, AgentStatusSnapshot{}));

    // One update brings two lines: the session line, then the agent report, which now carries the
    // id. Hence the wait for three in all.
    agent_status_update(*status, [](AgentStatusInput& in) { in.fields.agent_session_id = "abc"; });
    ASSERT_TRUE(recorder.wait_for(3)) << "line 3 of the reporter did not come within 30 s";
    AgentStatusSnapshot with_id;
    with_id.agent_session_id = "abc";
    auto lines = recorder.snapshot();
    EXPECT_EQ(lines[1], pane_report_session_line(test_registration(), 1002, with_id));
    EXPECT_EQ(lines[2], pane_report_agent_line(test_registration(), 1003, with_id));

    // Idle to idle after another change sends nothing; the decision, then the answer, each do.
    pane_status_publish(*status, "thinking about it");
    agent_status_update(*status, [](AgentStatusInput& in) { in.questions.push_back(PaneQuestion::Decision); });
    ASSERT_TRUE(recorder.wait_for(4)) << "line 4 of the reporter did not come within 30 s";
    // The decision must already have been sent, which the wait above ensures. Otherwise the
    // reporter could wake once for both changes and send only the answer.
    agent_status_update(*status, [](AgentStatusInput& in) { in.questions.back() = PaneQuestion::Answer; });
    ASSERT_TRUE(recorder.wait_for(5)) << "line 5 of the reporter did not come within 30 s";
    reporter.stop();
    EXPECT_TRUE(status->finished);
    lines = recorder.snapshot();
    // Six lines: the first report, the session line and report for the id, the decision, the
    // answer and the release. The release therefore has number 1006. The lines are read right
    // after stop(), so it must not return before the release is sent.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[3].find("\"message\":\"awaiting your decision\""), std::string::npos) << lines[3];
    EXPECT_NE(lines[4].find("\"message\":\"awaiting your answer\""), std::string::npos) << lines[4];
    EXPECT_EQ(lines[5], pane_release_line(test_registration(), 1006));
}

TEST(PaneStatus, ReporterStartsOncePerRecordAndOnlyWithAListener) {
    auto status = std::make_shared<AgentStatus>();
    // With neither a pane nor a presence callback there is nobody to tell. The record is not
    // marked as started, so a later start with a listener can still take it.
    EXPECT_FALSE(status_reporter_start(status, std::nullopt, nullptr).running());
    EXPECT_FALSE(status->started);
    Recorder recorder;
    StatusReporter first = status_reporter_start(status, test_registration(), nullptr, recorder.sender());
    // The record holds the started mark, so the second start gets a reporter that is not running,
    // even with the same registration and sender.
    StatusReporter second = status_reporter_start(status, test_registration(), nullptr, recorder.sender());
    EXPECT_TRUE(first.running());
    EXPECT_FALSE(second.running());
    first.stop();
    auto stopped = std::make_shared<AgentStatus>();
    // A stop asked for before the start is honoured: no reporter runs for that record.
    stopped->stop = true;
    EXPECT_FALSE(status_reporter_start(stopped, test_registration(), nullptr, recorder.sender()).running());
}

TEST(PaneStatus, PresenceGetsAQuickSecondChangeOneSecondLaterNotNever) {
    auto status = std::make_shared<AgentStatus>();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<AgentStatusSnapshot> seen;
    // The callback runs while the reporter is active and refers to locals of this test, so they
    // are declared before the reporter and outlive it.
    PresenceCallback presence = [&](const AgentStatusSnapshot& s) {
        std::lock_guard lock(mutex);
        seen.push_back(s);
        changed.notify_all();
    };
    StatusReporter reporter = status_reporter_start(status, std::nullopt, presence);
    {
        std::unique_lock lock(mutex);
        // The first call must be in before the tokens change; otherwise the changes could be
        // merged into the first snapshot and a second would not come.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() == 1; }))
            << "the first presence change did not come within 30 s";
    }
    // The two changes fall into the pause after the first call. They arrive as one later call with
    // the newest value, 9; a call with 5 would show that the reporter did not wait, and no call
    // that it dropped the change.
    agent_status_update(*status, [](AgentStatusInput& in) { in.fields.tokens = 5; });
    agent_status_update(*status, [](AgentStatusInput& in) { in.fields.tokens = 9; });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() == 2; }))
            << "the second presence change did not come within 30 s";
        EXPECT_EQ(seen[1].tokens, 9u);
    }
    reporter.stop();
    // Read without the lock, as the reporter has stopped. Stopping adds no presence call of its
    // own.
    EXPECT_EQ(seen.size(), 2u);
}

TEST(PaneStatus, RegistrationNeedsTheHostVariables) {
    struct Case {
        InjectedEnv::Vars vars;
        bool exists;
        std::string source;
    };
    // The host variables are trimmed, so "1 " and " /run/t.sock " are accepted, but "true", a
    // blank path, a missing pane id and one that is not valid UTF-8 are refused. DROVIK_MUX is
    // compared untrimmed: "1" changes the source, "1 " does not.
    const Case cases[] = {
        {{{"TOLVY_ENV", "1 "}, {"TOLVY_SOCKET_PATH", " /run/t.sock "}, {"TOLVY_PANE_ID", "p1"}}, true, "tolvy:quarnel"},
        {{{"TOLVY_ENV", "true"}, {"TOLVY_SOCKET_PATH", "/run/t.sock"}, {"TOLVY_PANE_ID", "p1"}}, false, ""},
        {{{"TOLVY_ENV", "1"}, {"TOLVY_SOCKET_PATH", "  "}, {"TOLVY_PANE_ID", "p1"}}, false, ""},
        {{{"TOLVY_ENV", "1"}, {"TOLVY_SOCKET_PATH", "/run/t.sock"}}, false, ""},
        {{{"TOLVY_ENV", "1"}, {"TOLVY_SOCKET_PATH", "/run/t.sock"}, {"TOLVY_PANE_ID", "p\xff"}}, false, ""},
        {{{"TOLVY_ENV", "1"}, {"TOLVY_SOCKET_PATH", "/run/t.sock"}, {"TOLVY_PANE_ID", "p1"}, {"DROVIK_MUX", "1"}},
         true, "drovik:quarnel"},
        {{{"TOLVY_ENV", "1"}, {"TOLVY_SOCKET_PATH", "/run/t.sock"}, {"TOLVY_PANE_ID", "p1"}, {"DROVIK_MUX", "1 "}},
         true, "tolvy:quarnel"},
    };
    for (const Case& c : cases) {
        auto r = pane_host_from_env(InjectedEnv(c.vars), 1700000000123);
        ASSERT_EQ(r.has_value(), c.exists);
        if (!r)
            continue;
        EXPECT_EQ(r->pipe_path, "/run/t.sock");
        EXPECT_EQ(r->pane_id, "p1");
        EXPECT_EQ(r->source, c.source);
        // The counter is the start time in milliseconds times 1000, so a start one millisecond
        // later begins 1000 numbers higher.
        EXPECT_EQ(r->counter, 1700000000123000u);
    }
}

namespace {

// A pane host on a real Unix socket that answers each request line with a fixed reply.
class FakePaneHost {
public:
    // The socket is bound and listening before the thread starts, so a client can connect as soon
    // as the constructor returns. The path must be free, since bind fails on an existing file.
    FakePaneHost(std::string path, std::string reply) : m_path(std::move(path)), m_reply(std::move(reply)) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", m_path.c_str());
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(m_fd, 4), 0);
        m_thread = std::thread([this] { serve_one(); });
    }
    // The join waits for the single connection to be served, so a test must connect once or it
    // hangs here. The socket is closed after it because the thread accepts on it.
    ~FakePaneHost() {
        m_thread.join();
        ::close(m_fd);
    }
    std::string received() {
        // After the join the received text can be read without a lock. The empty thread that
        // replaces the finished one gives the destructor something to join, as joining twice would
        // throw. Calling this again is fine for the same reason.
        m_thread.join();
        m_thread = std::thread([] {});
        return m_received;
    }

private:
    void serve_one() {
        int client = ::accept(m_fd, nullptr, nullptr);
        if (client < 0)
            return;
        char buffer[256];
        // A stream may hand over the request in pieces, so reading goes on to the newline; a
        // closed connection or an error ends it early with what has come so far.
        while (m_received.find('\n') == std::string::npos) {
            ssize_t n = ::read(client, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            m_received.append(buffer, static_cast<size_t>(n));
        }
        (void)!::write(client, m_reply.data(), m_reply.size());
        ::close(client);
    }

    std::string m_path;
    std::string m_reply;
    int m_fd = -1;
    std::string m_received;
    std::thread m_thread;
};

} // namespace

TEST(PaneRpc, ReplyDecidesSuccessAndFailuresAreCounted) {
    struct Case {
        std::string reply;
        bool ok;
    };
    // Success needs an object with a result on the first line. An error member, a JSON array and
    // an empty reply all fail. The last case succeeds because the error stands on the second line.
    const Case cases[] = {
        {"{\"id\":\"x\",\"result\":{}}\n", true},
        {"{\"id\":\"x\",\"result\":true}", true}, // the host closed without a newline
        {"{\"id\":\"x\",\"error\":{\"code\":1}}\n", false},
        {"[1]\n", false},
        {"", false},
        {"{\"result\":1}\n{\"error\":1}\n", true}, // only the first line counts
    };
    quarnel::test::TempDir dir;
    for (const Case& c : cases) {
        std::string path = (dir / "pane.sock").string();
        ::unlink(path.c_str());
        FakePaneHost host(path, c.reply);
        // A new registration for each case starts the failure count from zero, so the count
        // afterwards is exactly 0 or 1.
        PaneHost r = test_registration();
        r.pipe_path = path;
        EXPECT_EQ(pane_rpc_send("{\"id\":\"1\"}\n", r), c.ok) << c.reply;
        EXPECT_EQ(r.failures, c.ok ? 0u : 1u) << c.reply;
        // The request reaches the host unchanged. Asking for it also waits for the host thread,
        // even when the reply was a failure.
        EXPECT_EQ(host.received(), "{\"id\":\"1\"}\n");
    }
}

TEST(PaneRpc, MissingSocketIsAFailureNotAnError) {
    // The path does not exist, so connecting fails. The same registration is used twice to show
    // that failures add up to 2 across calls.
    PaneHost r = test_registration();
    EXPECT_FALSE(pane_rpc_send("{}\n", r));
    EXPECT_FALSE(pane_rpc_send("{}\n", r));
    EXPECT_EQ(r.failures, 2u);
}

namespace {

// A pane host that answers every request until it has seen the release, keeping the lines.
class RecordingPaneHost {
public:
    // Like the host above, it listens before its thread starts, so the reporter's first request
    // can connect at once.
    explicit RecordingPaneHost(std::string path) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(m_fd, 8), 0);
        m_thread = std::thread([this] { serve(); });
    }
    // Returns once the release has come, and must be called exactly once: it holds the only join
    // and closes the socket. The thread writes the lines without a lock, so they are read only
    // after that join.
    std::vector<std::string> lines_until_release() {
        m_thread.join();
        ::close(m_fd);
        return m_lines;
    }

private:
    void serve() {
        // Bounded: the reporter sends a handful of requests and always ends with the release.
        for (int n = 0; n < 32; ++n) {
            // The reporter opens a connection for each request, so one accept stands for one line,
            // and the order of accepts is the order of sending.
            int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0)
                return;
            std::string line;
            char buffer[512];
            while (line.find('\n') == std::string::npos) {
                ssize_t got = ::read(client, buffer, sizeof(buffer));
                if (got <= 0)
                    break;
                line.append(buffer, static_cast<size_t>(got));
            }
            // The array includes the terminating zero, which the write leaves out by sending one
            // byte less.
            const char reply[] = "{\"result\":{}}\n";
            (void)!::write(client, reply, sizeof(reply) - 1);
            ::close(client);
            m_lines.push_back(line);
            if (line.find("pane.release_agent") != std::string::npos)
                return;
        }
    }

    int m_fd = -1;
    std::thread m_thread;
    std::vector<std::string> m_lines;
};

} // namespace

TEST(PaneRpc, ReporterTalksToARealSocketAndReleasesThePaneLast) {
    quarnel::test::TempDir dir;
    std::string path = (dir / "tolvy.sock").string();
    RecordingPaneHost host(path);
    auto registration = pane_host_from_env(
        InjectedEnv(InjectedEnv::Vars{{"TOLVY_ENV", "1"}, {"TOLVY_SOCKET_PATH", path}, {"TOLVY_PANE_ID", "7"}}), 5);
    ASSERT_TRUE(registration);
    auto status = std::make_shared<AgentStatus>();
    // The id and busy are set before the reporter starts, so its first pass already has both: the
    // session line first, then a working report.
    agent_status_update(*status, [](AgentStatusInput& in) {
        in.fields.agent_session_id = "s1";
        in.busy = true;
    });
    StatusReporter reporter = status_reporter_start(status, registration, nullptr);
    // Stopping right after the start must not lose the opening lines; the reporter still sends
    // them and then the release, which makes at least three.
    reporter.stop();
    auto lines = host.lines_until_release();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[0].find("\"method\":\"pane.report_agent_session\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"id\":\"tolvy:quarnel:5001\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"state\":\"working\""), std::string::npos) << lines[1];
    // Start time 5 gives a counter of 5000, so the last number is 5000 plus the count of lines:
    // three lines end at 5003. A skipped or repeated number would break the match.
    EXPECT_EQ(lines.back(), "{\"id\":\"tolvy:quarnel:" + std::to_string(5000 + lines.size()) +
                                "\",\"method\":\"pane.release_agent\",\"params\":{\"pane_id\":\"7\",\"source\":"
                                "\"tolvy:quarnel\",\"agent\":\"quarnel\",\"seq\":" +
                                std::to_string(5000 + lines.size()) + "}}\n");
}

TEST(PanePresence, CopiesChangesRestartsSinceOnAKindOrIdChangeAndFollowsTheSessionId) {
    // A hand-set clock, read through now_ms by reference, so each expected since value is simply
    // the time set before the update that caused it.
    uint64_t now = 1000;
    std::vector<PresenceRecord> written;
    std::vector<std::pair<std::string, std::string>> moved;
    PresenceFiles files;
    files.write = [&](const PresenceRecord& r) -> quarnel::Result<void> {
        written.push_back(r);
        return {};
    };
    files.move = [&](const std::string& from, const std::string& to) -> quarnel::Result<void> {
        moved.emplace_back(from, to);
        return {};
    };
    files.now_ms = [&] { return now; };
    PresenceUpdater updater(files);

    AgentStatusSnapshot s;
    s.peer_session_id = "p1";
    s.model = "m";
    updater.presence_update(s);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].since_ms, 1000u);
    // The percentage stays absent until context_known is set, so an unknown context is not shown
    // as 0.
    EXPECT_FALSE(written[0].context_percent);

    now = 2000;
    updater.presence_update(s); // nothing changed: no rewrite
    EXPECT_EQ(written.size(), 1u);

    // The clock still stands at 2000, so going from idle to blocked stamps since with 2000, the
    // value the next two records must keep.
    s.state = PaneAgentState::AwaitingDecision;
    updater.presence_update(s);
    now = 3000;
    // A decision and an answer are both the blocked kind, so since stays at 2000 although the
    // clock says 3000. The record is still rewritten, as the context became known.
    s.state = PaneAgentState::AwaitingAnswer; // still blocked: since stays
    s.context_known = true;
    s.context_percent = 40;
    updater.presence_update(s);
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[1].since_ms, 2000u);
    EXPECT_EQ(written[2].since_ms, 2000u);
    EXPECT_EQ(written[2].context_percent, 40);

    now = 4000;
    s.doing = "reading"; // doing alone: rewritten, since kept
    updater.presence_update(s);
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[3].since_ms, 2000u);
    EXPECT_EQ(written[3].doing, "reading");

    now = 5000;
    s.peer_session_id = "p2"; // a new id moves the record and stamps since anew
    updater.presence_update(s);
    // The move goes from the old id to the new one, and the record written afterwards carries
    // "p2". The first id, "p1", caused no move because there was nothing to move from.
    EXPECT_EQ(moved, (std::vector<std::pair<std::string, std::string>>{{"p1", "p2"}}));
    EXPECT_EQ(written.back().session_id, "p2");
    EXPECT_EQ(written.back().since_ms, 5000u);

    now = 6000;
    s.peer_session_id.clear(); // no id known for a moment: nothing moves, nothing is written
    updater.presence_update(s);
    EXPECT_EQ(moved.size(), 1u);
    EXPECT_EQ(written.size(), 5u);
    EXPECT_EQ(updater.record()->session_id, "p2");

    // The snapshot still has no id, but the record remembers "p2", so a change of kind is written
    // under it with since at 6000.
    s.state = PaneAgentState::Idle; // blocked to idle: since stamped anew, the id kept
    updater.presence_update(s);
    EXPECT_EQ(written.back().session_id, "p2");
    EXPECT_EQ(written.back().since_ms, 6000u);
}

TEST(PanePresence, DefaultFilesAreNotAvailableYetAndTheRecordStaysInMemory) {
    PresenceUpdater updater;
    AgentStatusSnapshot s;
    s.peer_session_id = "p";
    s.doing = "reading";
    // The default files cannot write yet, but a failed write does not discard the record: it can
    // still be read from the updater.
    updater.presence_update(s);
    ASSERT_TRUE(updater.record());
    EXPECT_EQ(updater.record()->doing, "reading");
    EXPECT_EQ(presence_files_default().write(*updater.record()).error().message(),
              "writing the peers presence: not available yet");
}

TEST(PaneStatus, SessionStartWithoutAPaneOrPresenceStartsNothing) {
    auto status = std::make_shared<AgentStatus>();
    // "true" does not count as a pane host and the callback is null, so nothing starts and the
    // record stays free for a later start.
    EXPECT_FALSE(pane_session_start(status, InjectedEnv(InjectedEnv::Vars{{"TOLVY_ENV", "true"}}), 1, nullptr).running());
    EXPECT_FALSE(status->started);
    int calls = 0;
    // An empty environment gives no pane, but the presence callback alone is reason enough to run
    // the reporter.
    StatusReporter reporter = pane_session_start(status, InjectedEnv(), 1, [&](const AgentStatusSnapshot&) { ++calls; });
    EXPECT_TRUE(reporter.running());
    reporter.stop();
    EXPECT_TRUE(status->finished);
    // Exactly one call, although stop follows the start at once: the first snapshot is delivered
    // before the reporter finishes. The plain counter is read only after stop().
    EXPECT_EQ(calls, 1);
}
