// A swarm rebuilt from its board: lines read back, records applied, members settled from their
// journals, and the newest run of a session reloaded into the hub.
#include "agent/swarm/board_replay.h"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/swarm/swarm_posts.h"
#include "agent/swarm/swarm_tools.h"
#include "tests/support/temp_dir.h"

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// Checks how a swarm comes back from what it left on disk. The tests write boards and member
// journals into a temporary directory, let `board_replay` turn a run's directory into a
// `SwarmState`, and compare the members, inboxes and posts it settles on. Single lines go through
// `board_line_parse`, and directory names through `run_dir_key`. The reload tests go one step
// further up: `swarm_board_reload` picks the newest run under the hub's `swarm_root`, and a member
// added after that must land on that run's own board.
void replay_write(const fs::path& path, std::string_view text)
{
    // An output stream creates the file but not its directories, so without this the write would
    // fail without a word.
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the whole text is on
    // disk before a replay opens the file.
    std::ofstream(path, std::ios::binary) << text;
}

TEST(SwarmBoardLine, ReadBackOrSkipped)
{
    const std::optional<BoardRecord> post =
        board_line_parse(R"(  {"t":"post","seq":7,"from":"a\nb","to":"x,y","quiet":true,"at":+5})");
    EXPECT_FALSE(post); // "+5" is no JSON number
    // The list is read piece by piece: the empty piece, `x` and the twenty-digit number, which is
    // too big for 64 bits, drop out, while `+4` counts as 4. Order and duplicates stay, which
    // gives 3, 4, 3.
    const std::optional<BoardRecord> read = board_line_parse(R"({"t":"read","name":"lead","seqs":"3,,x,+4,99999999999999999999,3"})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->seqs(), (std::vector<uint64_t>{3, 4, 3}));
    const std::optional<BoardRecord> checked = board_line_parse(R"({"t":"checked","seq":2,"ok":true,"exit":-3,"x":null})");
    EXPECT_FALSE(checked); // null is no value of a board
    // The number and the flag stand in quotes here and still read as 2 and true, so the accessors
    // convert from text.
    const std::optional<BoardRecord> done = board_line_parse(R"({"t":"checked","seq":"2","ok":"true","exit":-3})");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->u64("seq"), 2u);
    EXPECT_TRUE(done->flag("ok"));
    EXPECT_EQ(done->exit(), -3);
    // One way to fail each: nothing, blanks, an array, an unknown record type, no `t` key, a
    // fraction as a number, and an object that is never closed.
    for (std::string_view bad : {"", "   ", "[1]", R"({"t":"nope"})", R"({"kind":"post"})", R"({"t":"post","seq":1.5})", R"({"t":"done")"})
        EXPECT_FALSE(board_line_parse(bad)) << bad;
    // A name without a suffix counts as number 1, so the `-2` run of the same second sorts after
    // it.
    EXPECT_EQ(run_dir_key("20260101-000000-2"), (std::pair<std::string, uint64_t>{"20260101-000000", 2}));
    EXPECT_EQ(run_dir_key("20260101-000000"), (std::pair<std::string, uint64_t>{"20260101-000000", 1}));
}

TEST(SwarmBoardReplay, WhatTheBoardSaysIsWhatComesBack)
{
    test::TempDir dir;
    const fs::path run = dir / "r";
    // The first line is no record at all, and the replay must pass over it and still find the
    // start after it. The literals join into one text, so each record needs its own `"\n"`.
    replay_write(run / "board.jsonl",
                 "garbage\n"
                 R"({"t":"start","task":"port it","at":1,"reads":true})" "\n"
                 R"({"t":"join","name":"ann","brief":"b","model":"","verifier":false,"dir":"","base":""})" "\n"
                 R"({"t":"state","name":"ann","state":"working"})" "\n"
                 R"({"t":"join","name":"bob","brief":"b","model":"","verifier":false,"dir":"/wt/bob","base":"c1"})" "\n"
                 R"({"t":"state","name":"bob","state":"working"})" "\n"
                 R"({"t":"read","name":"bob","seqs":""})" "\n"
                 R"({"t":"post","seq":1,"from":"bob","to":"lead","text":"hi","at":2})" "\n"
                 R"({"t":"state","name":"bob","state":"waiting"})" "\n"
                 R"({"t":"post","seq":2,"from":"lead","to":"ann,bob","text":"@ann @bob thanks","at":3,"quiet":true})" "\n"
                 R"({"t":"post","seq":3,"from":"lead","to":"ann","text":"go on","at":4})" "\n"
                 R"({"t":"post","seq":4,"from":"lead","to":"ann","text":"and this","at":5})" "\n"
                 R"({"t":"read","name":"ann","seqs":"3,4"})" "\n"
                 R"({"t":"check","command":"make test"})" "\n");
    // Ann's journal shows post 3 reached her, not post 4.
    std::string header;
    // The header comes from the function that frames posts, not from a copy typed here, so the
    // journal keeps matching if the wording changes.
    post_wrap_header(3, "lead", "ann", header);
    replay_write(run / "ann.jsonl", "{\"text\":\"" + header + "\"}\n");
    std::optional<SwarmState> swarm = board_replay(run);
    ASSERT_TRUE(swarm);
    EXPECT_EQ(swarm->task, "port it");
    EXPECT_TRUE(swarm->read_marks);
    EXPECT_EQ(swarm->run_name, "r");
    EXPECT_EQ(swarm->check_command, "make test");
    ASSERT_EQ(swarm->members.size(), 2u);
    const SwarmMemberRecord& ann = swarm->members[0];
    // Ann's last state record says working and no waiting follows, so her turn was cut off and she
    // still owes an answer.
    EXPECT_EQ(ann.state, MemberState::Working);
    EXPECT_TRUE(ann.owes_answer);
    // The read record took 3 and 4 out of her inbox, but only 3 is found in her journal, so 4 goes
    // back to be delivered again.
    EXPECT_EQ(ann.inbox, std::vector<uint64_t>{4});
    // Post 2 is marked quiet: it is kept as a reply from the lead and does not wait in her inbox.
    EXPECT_EQ(ann.lead_replies, std::vector<uint64_t>{2});
    const SwarmMemberRecord& bob = swarm->members[1];
    EXPECT_EQ(bob.state, MemberState::Waiting);
    // Working followed by waiting makes one finished turn; the empty read record between them adds
    // nothing.
    EXPECT_EQ(bob.turns, 1u);
    ASSERT_TRUE(bob.worktree);
    EXPECT_EQ(bob.worktree->base, "c1");
    // Post 1 is addressed to the lead and no record says the lead has read it.
    EXPECT_EQ(swarm->lead_inbox, std::vector<uint64_t>{1});
    EXPECT_EQ(swarm->posts.size(), 4u);
    // The board is open for appending again.
    EXPECT_TRUE(swarm->board);
}

// A board whose last line a crash cut short: the next records go on lines of their own, so the
// next replay reads them, and the lines before the cut one, and skips only the cut one.
TEST(SwarmBoardReplay, RecordsAfterACutLastLineAreReadBack)
{
    test::TempDir dir;
    const fs::path run = dir / "r";
    // The third record stops inside a key and has no newline, as a write broken off halfway would
    // leave it.
    const std::string kept = R"({"t":"start","task":"port it","at":1,"reads":true})" "\n"
                             R"({"t":"post","seq":1,"from":"lead","to":"ann","text":"go","at":2})" "\n"
                             R"({"t":"post","seq":2,"from":"lead","to":"ann","te)";
    replay_write(run / "board.jsonl", kept);
    std::optional<SwarmState> swarm = board_replay(run);
    ASSERT_TRUE(swarm);
    ASSERT_EQ(swarm->posts.size(), 1u);
    // Number 2 is free to use again, because the cut record never became a post.
    const SwarmPost again{2, "lead", {"ann"}, "look again", 3};
    swarm_board_write(*swarm, board_line_post(again));
    swarm_board_write(*swarm, board_line_done());
    EXPECT_FALSE(swarm->board_error);
    // The state holds the open board, so it is destroyed before the file is read and replayed a
    // second time.
    swarm.reset();
    std::ifstream in(run / "board.jsonl", std::ios::binary);
    // The comparison is byte for byte: the cut text stays, one newline closes it off, and the new
    // records bring their own line ends.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              kept + "\n" + board_line_post(again) + board_line_done());
    std::optional<SwarmState> replayed = board_replay(run);
    ASSERT_TRUE(replayed);
    EXPECT_EQ(replayed->posts.size(), 2u);
    EXPECT_EQ(replayed->posts.back(), again);
    EXPECT_TRUE(replayed->finished);
}

TEST(SwarmBoardReplay, ABoardThatDoesNotStartIsNoSwarm)
{
    test::TempDir dir;
    // The post is a valid record; what the board lacks is a start.
    replay_write(dir / "a" / "board.jsonl", R"({"t":"post","seq":1,"from":"x","to":"lead","text":"t","at":1})" "\n");
    EXPECT_FALSE(board_replay(dir / "a"));
    EXPECT_FALSE(board_replay(dir / "missing"));
}

TEST(SwarmBoardReload, TheNewestRunComesBackIntoTheHub)
{
    test::TempDir dir;
    auto hub = std::make_shared<SwarmHub>();
    hub->session_dir = dir.path();
    hub->swarm_root = dir / "s.swarm";
    replay_write(dir / "s.swarm" / "20260101-000001" / "board.jsonl", R"({"t":"start","task":"one","at":1,"reads":true})" "\n");
    replay_write(dir / "s.swarm" / "20260101-000001-2" / "board.jsonl", R"({"t":"start","task":"two","at":1,"reads":true})" "\n");
    replay_write(dir / "s.swarm" / "20251231-235959" / "board.jsonl", R"({"t":"start","task":"old","at":1,"reads":true})" "\n");
    // The newest name of all, but its `board.jsonl` is a directory and cannot be read as a board,
    // so this entry must not win.
    fs::create_directories(dir / "s.swarm" / "20270101-000000" / "board.jsonl");
    EXPECT_TRUE(swarm_board_reload(*hub));
    ASSERT_TRUE(hub->swarm);
    // `20260101-000001` and `20260101-000001-2` share a stem, so the numbers 1 and 2 decide, and
    // the second run wins.
    EXPECT_EQ(hub->swarm->task, "two");
    EXPECT_EQ(hub->generation.load(), 1u);
    // A run that goes on writes to the same board.
    EXPECT_TRUE(swarm_add(*hub, R"({"name":"ann","brief":"b"})"));
    hub->generation.fetch_add(1); // its turn is not this test's
    std::ifstream in(dir / "s.swarm" / "20260101-000001-2" / "board.jsonl");
    const std::string board((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(board.find("\"t\":\"join\",\"name\":\"ann\""), std::string::npos) << board;
    // A reload that finds no run also empties the hub, so the swarm of the former root does not
    // linger.
    hub->swarm_root = dir / "none.swarm";
    EXPECT_FALSE(swarm_board_reload(*hub));
    EXPECT_FALSE(hub->swarm);
}

TEST(SwarmBoardReload, ARunIsKnownByTheNameUpToItsSecondDash)
{
    // With no second dash the number is 1. With one, the rest must be a number as a whole, or it
    // counts as 0: `old`, the empty rest and `c-3` all do.
    const struct {
        std::string_view name;
        std::string_view stem;
        uint64_t number;
    } cases[] = {
        {"20260101-000000", "20260101-000000", 1},   {"20260101-000000-3", "20260101-000000", 3},
        {"20260101-000000-+4", "20260101-000000", 4}, {"20260101-000000-old", "20260101-000000", 0},
        {"20260101-000000-", "20260101-000000", 0},   {"a-b-c-3", "a-b", 0},
        {"plain", "plain", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_dir_key(c.name), (std::pair<std::string, uint64_t>{std::string(c.stem), c.number})) << c.name;

    // A copy a person made beside a run, named after it, is older than the run itself.
    test::TempDir dir;
    auto hub = std::make_shared<SwarmHub>();
    hub->session_dir = dir.path();
    hub->swarm_root = dir / "s.swarm";
    replay_write(dir / "s.swarm" / "20260101-000001" / "board.jsonl", R"({"t":"start","task":"run","at":1,"reads":true})" "\n");
    // The copy's key has number 0 and the run's has 1, so the run is the newer one although its
    // name is shorter.
    replay_write(dir / "s.swarm" / "20260101-000001-old" / "board.jsonl", R"({"t":"start","task":"copy","at":1,"reads":true})" "\n");
    EXPECT_TRUE(swarm_board_reload(*hub));
    ASSERT_TRUE(hub->swarm);
    EXPECT_EQ(hub->swarm->task, "run");
}

} // namespace
} // namespace quarnel::agent
