// The swarm hub's board lines, its writer, the stop of a run and the change listener.
#include "agent/swarm/swarm_hub.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/support/temp_dir.h"

namespace quarnel::agent {
namespace {

// Checks the JSON lines that make up a swarm's board, the file they are written to, the stop of a
// run and the hub's change listener. The line builders only return text; swarm_board_open makes
// the file, which is moved into a SwarmState, and swarm_board_write and swarm_stop append to it
// from there. Tests read the whole file back and compare it exactly, so an extra or repeated line
// fails them as well.
std::string read_all(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SwarmBoard, LinesKeepTheirKeysInOrder)
{
    // Whole strings are compared, so key order matters, as does leaving out a key: reads appears
    // only when true, as the next line shows.
    EXPECT_EQ(board_line_start("port \"it\"", 1700, true), "{\"t\":\"start\",\"task\":\"port \\\"it\\\"\",\"at\":1700,\"reads\":true}\n");
    EXPECT_EQ(board_line_start("x", 5, false), "{\"t\":\"start\",\"task\":\"x\",\"at\":5}\n");
    // Recipients are joined by commas in one string, and the newline in the text is escaped, which
    // keeps a post on a single line of the file.
    EXPECT_EQ(board_line_post({7, "lead", {"lexer", "verifier"}, "go\n", 9}),
              "{\"t\":\"post\",\"seq\":7,\"from\":\"lead\",\"to\":\"lexer,verifier\",\"text\":\"go\\n\",\"at\":9}\n");
    // With nothing read, seqs is still written, as an empty string.
    EXPECT_EQ(board_line_read("lead", {}), "{\"t\":\"read\",\"name\":\"lead\",\"seqs\":\"\"}\n");
    EXPECT_EQ(board_line_read("lead", {3, 4, 7}), "{\"t\":\"read\",\"name\":\"lead\",\"seqs\":\"3,4,7\"}\n");
    EXPECT_EQ(board_line_done(), "{\"t\":\"done\"}\n");
    SwarmPost quiet{2, "lead", {"ann"}, "x", 3, true};
    EXPECT_EQ(board_line_post(quiet), "{\"t\":\"post\",\"seq\":2,\"from\":\"lead\",\"to\":\"ann\",\"text\":\"x\",\"at\":3,\"quiet\":true}\n");
    SwarmMemberRecord ann;
    ann.name = "ann";
    ann.brief = "b";
    // The worktree supplies dir and base at the end of the line, while the unset model stays as an
    // empty string.
    ann.worktree = MemberWorktree{"/wt/a", "c0"};
    EXPECT_EQ(board_line_join(ann), "{\"t\":\"join\",\"name\":\"ann\",\"brief\":\"b\",\"model\":\"\",\"verifier\":false,"
                                    "\"dir\":\"/wt/a\",\"base\":\"c0\"}\n");
    EXPECT_EQ(board_line_state("ann", "paused", 5, false), "{\"t\":\"state\",\"name\":\"ann\",\"state\":\"paused\",\"until\":5}\n");
    // An until of 0 is left out rather than written as a time, and by_itself appears only when
    // true.
    EXPECT_EQ(board_line_state("ann", "working", 0, true),
              "{\"t\":\"state\",\"name\":\"ann\",\"state\":\"working\",\"by_itself\":true}\n");
    EXPECT_EQ(board_line_leave("ann", "no changes"), "{\"t\":\"leave\",\"name\":\"ann\",\"merged\":\"no changes\"}\n");
}

TEST(SwarmBoard, OpensWithItsDirectoryAndKeepsTheFirstWriteFailure)
{
    test::TempDir dir;
    // Neither a nor b exists yet; opening the board creates both.
    SwarmBoard board = swarm_board_open(dir / "a" / "b");
    ASSERT_TRUE(board.file) << board.error.value_or("");
    EXPECT_EQ(board.path, dir / "a" / "b" / "board.jsonl");
    SwarmState run;
    run.board = std::move(*board.file);
    swarm_board_write(run, board_line_check("make test"));
    swarm_board_write(run, board_line_checked(4, false, -1));
    // The run still holds the board open here, so each write must have reached the file without
    // waiting for it to close.
    EXPECT_EQ(read_all(dir / "a" / "b" / "board.jsonl"),
              "{\"t\":\"check\",\"command\":\"make test\"}\n{\"t\":\"checked\",\"seq\":4,\"ok\":false,\"exit\":-1}\n");
    // A board that cannot be made leaves only the system's message.
    std::ofstream(dir / "file") << "x";
    // A plain file stands where a parent directory is needed, so the directory cannot be created.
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
    run.members[1].inbox = {1};
    run.lead_inbox = {2};
    run.pending_claim = 3;
    run.check_running = true;
    swarm_stop(run);
    // The second call must add nothing to the board and change nothing in the run.
    swarm_stop(run);
    EXPECT_TRUE(run.finished);
    EXPECT_TRUE(run.lead_inbox.empty());
    for (const SwarmMemberRecord& member : run.members) {
        EXPECT_EQ(member.state, MemberState::Killed);
        EXPECT_FALSE(member.in_turn);
        EXPECT_TRUE(member.inbox.empty());
    }
    EXPECT_FALSE(run.pending_claim);
    EXPECT_FALSE(run.check_running);
    // Post 2 of the lead's inbox is recorded as read, while post 1, which waited for a killed
    // member, is dropped without a line.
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
    // Only the middle call counts: the first had no listener yet, and the last came after it was
    // taken away with nullptr.
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace quarnel::agent
