// What follows the session into another one: the id children get and the swarm runs kept beside
// the journal; nothing moves when the session did not change.
#include "session/worker/session_binding.h"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/swarm/swarm_hub.h"
#include "platform/env.h"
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
    session_binding(agent, &resumed, std::string("a"));
    EXPECT_EQ(hub.swarm_root, dir / "b.swarm");
    ASSERT_TRUE(hub.swarm.has_value());
    EXPECT_EQ(hub.swarm->task, "the new task");
    if (!platform::env_var("QUARNEL_SESSION")) {
        EXPECT_EQ(tools::session_id_for_children(), agent::session_id_from_log_path(resumed));
    }

    // The same session again: the run in the hub stays as it is.
    const uint64_t generation = hub.generation.load();
    hub.swarm->task = "changed meanwhile";
    session_binding(agent, &resumed, agent::session_id_from_log_path(resumed));
    EXPECT_EQ(hub.generation.load(), generation);
    EXPECT_EQ(hub.swarm->task, "changed meanwhile");

    // A session with no runs beside it leaves the hub empty, not with the last session's run.
    agent::LiveSession fresh((dir / "c.jsonl").string(), dir.path().string(), "m1");
    session_binding(agent, &fresh, agent::session_id_from_log_path(resumed));
    EXPECT_EQ(hub.swarm_root, dir / "c.swarm");
    EXPECT_FALSE(hub.swarm.has_value());
    EXPECT_GT(hub.generation.load(), generation);

    // Without a journal nothing is kept, and nothing changes.
    hub.swarm = agent::SwarmState{};
    session_binding(agent, nullptr, std::nullopt);
    EXPECT_TRUE(hub.swarm.has_value());
    EXPECT_EQ(hub.swarm_root, dir / "c.swarm");
}

} // namespace
} // namespace quarnel::session
