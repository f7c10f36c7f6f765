// The swarm hub's board lines, its writer, the stop of a run and the change listener.
#include "agent/swarm/swarm_hub.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/support/temp_dir.h"

namespace quarnel::agent {
namespace {

std::string read_all(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SwarmBoard, LinesKeepTheirKeysInOrder)
{
    EXPECT_EQ(board_line_start("port \"it\"", 1700, true), "{\"t\":\"start\",\"task\":\"port \\\"it\\\"\",\"at\":1700,\"reads\":true}\n");
    EXPECT_EQ(board_line_start("x", 5, false), "{\"t\":\"start\",\"task\":\"x\",\"at\":5}\n");
    EXPECT_EQ(board_line_post({7, "lead", {"lexer", "verifier"}, "go\n", 9}),
              "{\"t\":\"post\",\"seq\":7,\"from\":\"lead\",\"to\":\"lexer,verifier\",\"text\":\"go\\n\",\"at\":9}\n");
    EXPECT_EQ(board_line_read("lead", {}), "{\"t\":\"read\",\"name\":\"lead\",\"seqs\":\"\"}\n");
    EXPECT_EQ(board_line_read("lead", {3, 4, 7}), "{\"t\":\"read\",\"name\":\"lead\",\"seqs\":\"3,4,7\"}\n");
    EXPECT_EQ(board_line_done(), "{\"t\":\"done\"}\n");
}

TEST(SwarmBoard, OpensWithItsDirectoryAndKeepsTheFirstWriteFailure)
{
    test::TempDir dir;
    SwarmBoard board = swarm_board_open(dir / "a" / "b");
    ASSERT_TRUE(board.file) << board.error.value_or("");
    EXPECT_EQ(board.path, dir / "a" / "b" / "board.jsonl");
    SwarmState run;
    run.board = std::move(*board.file);
    swarm_post_as(run, "monitor", "one", 1);
    swarm_post_as(run, "monitor", "two", 2);
    EXPECT_EQ(run.posts.back().seq, 2u);
    EXPECT_EQ(read_all(dir / "a" / "b" / "board.jsonl"),
              "{\"t\":\"post\",\"seq\":1,\"from\":\"monitor\",\"to\":\"\",\"text\":\"one\",\"at\":1}\n"
              "{\"t\":\"post\",\"seq\":2,\"from\":\"monitor\",\"to\":\"\",\"text\":\"two\",\"at\":2}\n");
    // A board that cannot be made leaves only the system's message.
    std::ofstream(dir / "file") << "x";
    const SwarmBoard refused = swarm_board_open(dir / "file" / "run");
    EXPECT_FALSE(refused.file);
    EXPECT_FALSE(refused.path);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->find(dir.path().string()), std::string::npos) << *refused.error;
}

TEST(SwarmStop, KillsTheMembersHandsTheLeadsPostsOverAndRecordsTheEndOnce)
{
    test::TempDir dir;
    SwarmBoard board = swarm_board_open(dir.path());
    ASSERT_TRUE(board.file);
    SwarmState run;
    run.board = std::move(*board.file);
    run.members.resize(2);
    run.members[0].in_turn = true;
    run.members[1].state = MemberState::Paused;
    run.lead_inbox = {2};
    swarm_stop(run);
    swarm_stop(run);
    EXPECT_TRUE(run.finished);
    EXPECT_TRUE(run.lead_inbox.empty());
    for (const SwarmMemberRecord& member : run.members) {
        EXPECT_EQ(member.state, MemberState::Killed);
        EXPECT_FALSE(member.in_turn);
    }
    EXPECT_EQ(read_all(dir / "board.jsonl"), "{\"t\":\"read\",\"name\":\"lead\",\"seqs\":\"2\"}\n{\"t\":\"done\"}\n");
}

TEST(SwarmHubListeners, ChangeListenerMayBeReplacedAndCalledWithoutOne)
{
    SwarmHub hub;
    swarm_hub_notify(hub);
    int calls = 0;
    hub.set_change_listener([&] { ++calls; });
    swarm_hub_notify(hub);
    hub.set_change_listener(nullptr);
    swarm_hub_notify(hub);
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace quarnel::agent
