// The session's presence following its status record: what the status says reaches the hub's own
// record and, once the session is registered, its presence file; a new session id moves the record
// and the mailbox.
#include "state/peers/pane_presence.h"

#include <gtest/gtest.h>

#include "state/peers/peer_hub.h"
#include "state/peers/registration.h"
#include "tests/state/peers/peer_test_files.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

using namespace quarnel;
using namespace quarnel::state;

namespace {

AgentStatusSnapshot status_of(std::string sid, PaneAgentState state, std::string role)
{
    AgentStatusSnapshot s;
    s.peer_session_id = std::move(sid);
    s.model = "m1";
    s.account = "work";
    s.doing = "editing\tfiles";
    s.role = std::move(role);
    s.tokens = 900;
    s.context_known = true;
    s.context_percent = 12;
    s.state = state;
    return s;
}

} // namespace

TEST(PresenceFollow, TheStatusReachesThePresenceFileOnceRegistered)
{
    test::TempDir dir;
    auto hub = std::make_shared<PeerHub>();
    hub->peers_dir = dir / "peers";
    hub->sid = "s-1";
    hub->working_dir = dir.path();
    hub->own.cwd = dir.path().string();
    PresenceUpdater updater(presence_files_for_hub(hub));

    // Before the registration the record is only kept.
    updater.presence_update(status_of("s-1", PaneAgentState::Working, "lead"));
    EXPECT_EQ(hub->own.role, "lead");
    EXPECT_EQ(hub->own.state, PeerStatus::Busy);
    EXPECT_FALSE(std::filesystem::exists(dir / "peers" / "live" / "s-1"));

    ASSERT_TRUE(peer_registration_pass(*hub));
    updater.presence_update(status_of("s-1", PaneAgentState::AwaitingAnswer, "reviewer of diffs"));
    std::optional<PeerPresence> written = presence_parse(test::read_file(dir / "peers" / "live" / "s-1"));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->role, "reviewer of diffs");
    EXPECT_EQ(written->state, PeerStatus::Blocked);
    EXPECT_EQ(written->doing, "editing files");
    EXPECT_EQ(written->model, "m1");
    EXPECT_EQ(written->account, "work");
    EXPECT_EQ(written->tok, 900u);
    EXPECT_EQ(written->ctx, 12);

    // A new session in the same process: the old record goes, the new one and its mailbox come.
    const std::string name = hub->own.name;
    updater.presence_update(status_of("s-2", PaneAgentState::Idle, "reviewer of diffs"));
    EXPECT_FALSE(std::filesystem::exists(dir / "peers" / "live" / "s-1"));
    written = presence_parse(test::read_file(dir / "peers" / "live" / "s-2"));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->sid, "s-2");
    EXPECT_EQ(written->name, name);
    EXPECT_EQ(test::read_file(dir / "peers" / "box" / "s-2" / "name"), name);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "peers" / "box" / "s-2" / "new"));
}
