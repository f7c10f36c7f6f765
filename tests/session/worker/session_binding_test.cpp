// What follows the session into another one: the id children get and the swarm runs kept beside
// the journal; nothing moves when the session did not change.
#include "session/worker/session_binding.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <vector>

#include "agent/swarm/swarm_hub.h"
#include "platform/env.h"
#include "state/peers/pane_status.h"
#include "tests/support/temp_dir.h"
#include "tools/shell/spawner.h"

namespace quarnel::session {
namespace {

namespace fs = std::filesystem;

void board_write(const fs::path& path, std::string_view task)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << R"({"t":"start","task":")" << task << R"(","at":1,"reads":true})" << "\n";
}

TEST(SessionBinding, AnotherSessionTakesUpItsOwnSwarmRunsAndIdAndTheSameOneChangesNothing)
{
    test::TempDir dir;
    agent::AgentState agent;
    agent.swarm_hub = std::make_shared<agent::SwarmHub>();
    agent::SwarmHub& hub = *agent.swarm_hub;
    board_write(dir / "a.swarm" / "20260101-000001" / "board.jsonl", "the old task");
    board_write(dir / "b.swarm" / "20260102-000001" / "board.jsonl", "the new task");
    hub.swarm_root = dir / "a.swarm";
    hub.swarm = agent::SwarmState{};
    hub.swarm->task = "the old task";

    agent::LiveSession resumed((dir / "b.jsonl").string(), dir.path().string(), "m1");
    session_binding(agent, &resumed, std::string("a"), SessionEntry::Resume);
    EXPECT_EQ(hub.swarm_root, dir / "b.swarm");
    ASSERT_TRUE(hub.swarm.has_value());
    EXPECT_EQ(hub.swarm->task, "the new task");
    if (!platform::env_var("QUARNEL_SESSION")) {
        EXPECT_EQ(tools::session_id_for_children(), agent::session_id_from_log_path(resumed));
    }

    // The same session again: the run in the hub stays as it is.
    const uint64_t generation = hub.generation.load();
    hub.swarm->task = "changed meanwhile";
    session_binding(agent, &resumed, agent::session_id_from_log_path(resumed), SessionEntry::Resume);
    EXPECT_EQ(hub.generation.load(), generation);
    EXPECT_EQ(hub.swarm->task, "changed meanwhile");

    // A session with no runs beside it leaves the hub empty, not with the last session's run.
    agent::LiveSession fresh((dir / "c.jsonl").string(), dir.path().string(), "m1");
    session_binding(agent, &fresh, agent::session_id_from_log_path(resumed), SessionEntry::New);
    EXPECT_EQ(hub.swarm_root, dir / "c.swarm");
    EXPECT_FALSE(hub.swarm.has_value());
    EXPECT_GT(hub.generation.load(), generation);

    // Without a journal nothing is kept, and nothing changes.
    hub.swarm = agent::SwarmState{};
    session_binding(agent, nullptr, std::nullopt, SessionEntry::New);
    EXPECT_TRUE(hub.swarm.has_value());
    EXPECT_EQ(hub.swarm_root, dir / "c.swarm");
}

// `-c`: the launcher loaded the swarm of the session to go on in before the first key, and the
// worker leaves its fresh journal for that session afterwards: the running swarm stays as it is,
// with what came meanwhile. When that session could not be opened, the swarm goes again.
TEST(SessionBinding, TheSessionALaunchGoesOnInKeepsTheSwarmLoadedForIt)
{
    test::TempDir dir;
    agent::AgentState agent;
    agent.swarm_hub = std::make_shared<agent::SwarmHub>();
    agent::SwarmHub& hub = *agent.swarm_hub;
    board_write(dir / "b.swarm" / "20260102-000001" / "board.jsonl", "the task on the board");
    hub.swarm_root = dir / "b.swarm";
    hub.swarm = agent::SwarmState{};
    hub.swarm->task = "the task with a post of the person's";
    const uint64_t generation = hub.generation.load();

    agent::LiveSession fresh((dir / "c.jsonl").string(), dir.path().string(), "m1");
    agent::LiveSession resumed((dir / "b.jsonl").string(), dir.path().string(), "m1");
    session_binding(agent, &resumed, agent::session_id_from_log_path(fresh), SessionEntry::Resume);
    EXPECT_EQ(hub.generation.load(), generation);
    ASSERT_TRUE(hub.swarm.has_value());
    EXPECT_EQ(hub.swarm->task, "the task with a post of the person's");
    EXPECT_EQ(hub.swarm_root, dir / "b.swarm");

    // The resume failed: the worker stays in its fresh journal, which has no swarm.
    session_binding(agent, &fresh, agent::session_id_from_log_path(fresh), SessionEntry::Resume);
    EXPECT_EQ(hub.swarm_root, dir / "c.swarm");
    EXPECT_FALSE(hub.swarm.has_value());
    EXPECT_GT(hub.generation.load(), generation);
}

// What the host of the session is told, in order.
struct HostLog {
    std::vector<std::string> calls;
};

std::shared_ptr<agent::SessionHostHook> logging_host(HostLog& log)
{
    auto host = std::make_shared<agent::SessionHostHook>();
    host->left = [&log](std::string_view id) -> Result<void> {
        log.calls.push_back("left " + std::string(id));
        return {};
    };
    host->entered = [&log](std::string_view dir, std::string_view id, std::string_view mode) -> Result<void> {
        log.calls.push_back("entered " + std::string(dir) + " " + std::string(id) + " " + std::string(mode));
        // A host that fails is not asked twice and holds nothing up.
        return std::unexpected(Error::not_available("the session host"));
    };
    return host;
}

state::AgentStatusSnapshot fields_of(state::AgentStatus& status, uint64_t* version = nullptr)
{
    const std::lock_guard lock(status.mutex);
    if (version)
        *version = status.version;
    return status.input.fields;
}

TEST(SessionBinding, TheHostHearsTheSessionLeftAndTheOneEnteredWithItsMode)
{
    test::TempDir dir;
    HostLog log;
    agent::AgentState agent;
    agent.session_host = logging_host(log);

    // From a run started without a journal: the session left is told as an empty text.
    agent::LiveSession first((dir / "s1.jsonl").string(), "/work/here", "m1");
    session_binding(agent, &first, std::nullopt, SessionEntry::New);
    const std::string first_id = agent::session_id_from_log_path(first);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"left ", "entered /work/here " + first_id + " new"}));

    log.calls.clear();
    agent::LiveSession second((dir / "s2.jsonl").string(), "/work/here", "m1");
    session_binding(agent, &second, first_id, SessionEntry::Resume);
    const std::string second_id = agent::session_id_from_log_path(second);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"left " + first_id, "entered /work/here " + second_id + " resume"}));

    // Resuming the session that is current already tells nobody anything.
    log.calls.clear();
    session_binding(agent, &second, second_id, SessionEntry::Resume);
    session_binding(agent, nullptr, std::nullopt, SessionEntry::New);
    EXPECT_TRUE(log.calls.empty());
}

TEST(SessionBinding, TheStatusRecordFollowsTheSessionAndForgetsWhatBelongedToTheOldOne)
{
    test::TempDir dir;
    agent::AgentState agent;
    agent.shared_status = std::make_shared<state::AgentStatus>();
    state::AgentStatus& status = *agent.shared_status;
    state::agent_status_update(status, [](state::AgentStatusInput& in) {
        in.fields.doing = "reading the old files";
        in.fields.tokens = 1234;
        in.fields.context_known = true;
        in.fields.context_percent = 40;
        in.fields.role = "reviewer";
        in.fields.model = "m1";
    });

    agent::LiveSession fresh((dir / "sessions" / "s1.jsonl").string(), dir.path().string(), "m1");
    const std::string id = agent::session_id_from_log_path(fresh);
    uint64_t before = 0;
    (void)fields_of(status, &before);
    session_binding(agent, &fresh, std::string("old"), SessionEntry::New);
    uint64_t after = 0;
    state::AgentStatusSnapshot f = fields_of(status, &after);
    EXPECT_GT(after, before);
    EXPECT_EQ(f.agent_session_id, id);
    EXPECT_EQ(f.peer_session_id, "sessions-" + id);
    EXPECT_EQ(f.start_source, state::SessionStartSource::New);
    EXPECT_EQ(f.doing, "");
    EXPECT_EQ(f.tokens, 0u);
    EXPECT_FALSE(f.context_known);
    // The session's duties and model are the worker's to change, not the binding's.
    EXPECT_EQ(f.role, "reviewer");
    EXPECT_EQ(f.model, "m1");

    // The same session again: the version stays, and no waiter is woken for nothing.
    session_binding(agent, &fresh, id, SessionEntry::New);
    uint64_t again = 0;
    (void)fields_of(status, &again);
    EXPECT_EQ(again, after);

    // The same id resumed from elsewhere still counts as a change of mode.
    session_binding(agent, &fresh, std::string("other"), SessionEntry::Resume);
    f = fields_of(status, &again);
    EXPECT_GT(again, after);
    EXPECT_EQ(f.start_source, state::SessionStartSource::Resume);
}

TEST(SessionBinding, TheStatusRecordWakesItsReporterWithTheNewSession)
{
    test::TempDir dir;
    agent::AgentState agent;
    agent.shared_status = std::make_shared<state::AgentStatus>();
    std::mutex seen_lock;
    std::condition_variable seen_wake;
    std::vector<state::AgentStatusSnapshot> seen;
    state::StatusReporter reporter =
        state::status_reporter_start(agent.shared_status, std::nullopt, [&](const state::AgentStatusSnapshot& s) {
            const std::lock_guard lock(seen_lock);
            seen.push_back(s);
            seen_wake.notify_all();
        });
    ASSERT_TRUE(reporter.running());

    agent::LiveSession fresh((dir / "s1.jsonl").string(), dir.path().string(), "m1");
    const std::string id = agent::session_id_from_log_path(fresh);
    session_binding(agent, &fresh, std::nullopt, SessionEntry::New);
    std::unique_lock lock(seen_lock);
    const bool arrived = seen_wake.wait_for(lock, std::chrono::seconds(10), [&] {
        return !seen.empty() && seen.back().agent_session_id == id;
    });
    EXPECT_TRUE(arrived);
    lock.unlock();
    reporter.stop();
}

TEST(SessionBinding, ThePresenceKeyIsTheJournalsFolderAndTheId)
{
    struct Case {
        fs::path journal;
        std::string id;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"/home/u/.local/share/quarnel/sessions/proj/s1.jsonl", "s1", "proj-s1"},
        {"proj/s1.jsonl", "s1", "proj-s1"},
        {"s1.jsonl", "s1", "s1"},
        {"/s1.jsonl", "s1", "s1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(session_presence_key(c.journal, c.id), c.key) << c.journal;
}

TEST(SessionBinding, TheEntryGivenDecidesTheStartSourceNotTheHistory)
{
    // A session resumed before it holds a message is still a resumed one, and a new conversation
    // started over a history that is about to go is a new one.
    test::TempDir dir;
    agent::AgentState agent;
    agent.shared_status = std::make_shared<state::AgentStatus>();
    agent::LiveSession empty((dir / "s1.jsonl").string(), dir.path().string(), "m1");
    session_binding(agent, &empty, std::nullopt, SessionEntry::Resume);
    EXPECT_EQ(fields_of(*agent.shared_status).start_source, state::SessionStartSource::Resume);

    agent.history.push_back(ai::ChatMessage{});
    agent::LiveSession fresh((dir / "s2.jsonl").string(), dir.path().string(), "m1");
    session_binding(agent, &fresh, agent::session_id_from_log_path(empty), SessionEntry::New);
    EXPECT_EQ(fields_of(*agent.shared_status).start_source, state::SessionStartSource::New);
}

} // namespace
} // namespace quarnel::session
