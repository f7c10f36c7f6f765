// The swarm board's model, status block and report built from a hub the tests fill.
#include <gtest/gtest.h>

#include <fstream>

#include "app/swarm_board_render.h"
#include "tests/support/temp_dir.h"

namespace quarnel::app {
namespace {

using agent::MemberState;

// Each fixture test starts with one hub shared by the board and the test, holding a run whose task
// has two lines; titles and reports show just the first, "port the lexer". The tests fill the run
// through the helpers below and then render.
struct SwarmModel : ::testing::Test {
    std::shared_ptr<agent::SwarmHub> hub = std::make_shared<agent::SwarmHub>();
    SwarmBoardState board;
    void SetUp() override
    {
        board.hub = hub;
        agent::SwarmState run;
        run.task = "port the lexer\nand the parser";
        hub->swarm = std::move(run);
    }
    agent::SwarmState& run() { return *hub->swarm; }
    // Returns a reference to the record inside the run's list. Another add may move the records,
    // so a test finishes filling one before it adds the next.
    agent::SwarmMemberRecord& add(std::string name, MemberState state = MemberState::Waiting)
    {
        agent::SwarmMemberRecord m;
        m.name = std::move(name);
        m.state = state;
        run().members.push_back(std::move(m));
        return run().members.back();
    }
    // Vitals are matched to a member by name and incarnation together, so a second run of the same
    // name needs its own incarnation number here. The reference has the same short life as the one
    // from add.
    agent::MemberVitals& vitals(const std::string& name, uint32_t incarnation = 0)
    {
        agent::MemberVitals v;
        v.name = name;
        v.incarnation = incarnation;
        run().vitals.push_back(std::move(v));
        return run().vitals.back();
    }
    // Moves the hub's change counter, which tells a render whether the hub moved since it last
    // built. Once a render has seen a moved counter, a further one returns false until this is
    // called; while the counter has never moved, rendering works without it.
    void changed() { hub->change_count.fetch_add(1); }
};

TEST_F(SwarmModel, MemberTagsFollowTheirOrder)
{
    agent::SwarmMemberRecord& lexer = add("lexer", MemberState::Working);
    lexer.verifier = true;
    lexer.model = "small";
    lexer.worktree = agent::MemberWorktree{"/tmp/wt-lexer", "abc"};
    lexer.turns = 1;
    // Unread adds both queues: two inbox entries and one lead reply give the "3 unread" at the end
    // of the tags.
    lexer.inbox = {1, 2};
    lexer.lead_replies = {3};
    agent::MemberVitals& v = vitals("lexer");
    v.diff = agent::DiffStat{1, 12, 3};
    v.check = agent::MemberCheckOutcome::FailedWithCode;
    v.exit_code = 2;
    v.merge = {agent::MergeOutcome::Kind::Merged, 4};
    v.tokens = 1500;
    agent::SwarmMemberRecord& idle = add("idle");
    // This member gets no vitals at all, so the tags for check, merge and tokens must drop out
    // instead of showing zeros.
    idle.worktree = agent::MemberWorktree{"/tmp/wt-idle", "abc"};
    ASSERT_TRUE(swarm_board_render(board));
    ASSERT_EQ(board.members.size(), 2u);
    // The literal is split before the 3 because a hex escape takes in every hex digit that follows
    // it; joined, \x92 and 3 would read as one escape.
    EXPECT_EQ(board.members[0].second_detail,
              "verifier \xC2\xB7 small \xC2\xB7 own worktree +12 \xE2\x88\x92" "3 \xC2\xB7 1 file \xC2\xB7 check \xE2\x9C\x97 exit 2 "
              "\xC2\xB7 merged, files: 4 \xC2\xB7 1 run \xC2\xB7 1.5k tok \xC2\xB7 3 unread");
    // No diff stat yet: the label alone; no runs reads "0 runs".
    EXPECT_EQ(board.members[1].second_detail, "own worktree \xC2\xB7 0 runs");
}

TEST_F(SwarmModel, CheckAndMergeTexts)
{
    using C = agent::MemberCheckOutcome;
    using K = agent::MergeOutcome::Kind;
    // Check and merge add their tags independently. Nothing and None add no tag, while a merge of
    // zero files reads "nothing to merge" instead of giving a count.
    struct Case {
        C check;
        agent::MergeOutcome merge;
        std::string_view tags;
    } cases[] = {
        {C::Nothing, {K::None, 0}, "0 runs"},
        {C::Passed, {K::Merged, 0}, "check \xE2\x9C\x93 \xC2\xB7 nothing to merge \xC2\xB7 0 runs"},
        {C::FailedNoCode, {K::NotMerged, 0}, "check \xE2\x9C\x97 \xC2\xB7 merge \xE2\x9C\x97 \xC2\xB7 0 runs"},
        {C::NoChanges, {K::None, 0}, "check not needed \xC2\xB7 0 runs"},
        {C::WorktreeGone, {K::Gone, 0},
         "check \xE2\x9C\x97 worktree gone \xC2\xB7 worktree gone \xC2\xB7 0 runs"},
    };
    add("m");
    agent::MemberVitals& v = vitals("m");
    for (const Case& c : cases) {
        v.check = c.check;
        v.merge = c.merge;
        // One member is reused through the loop, so the counter must move each time; without it
        // the second render would return false and the old tags would stay.
        changed();
        ASSERT_TRUE(swarm_board_render(board));
        EXPECT_EQ(board.members[0].second_detail, c.tags);
    }
}

TEST_F(SwarmModel, RebuildsOnlyWhenTheHubMovedAndEachRunGetsItsOwnVitals)
{
    add("a");
    // A hub that never changed rebuilds every time.
    EXPECT_TRUE(swarm_board_render(board));
    EXPECT_TRUE(swarm_board_render(board));
    changed();
    EXPECT_TRUE(swarm_board_render(board));
    EXPECT_FALSE(swarm_board_render(board));
    // The same name twice: the second member is the second run of it.
    run().members[0].state = MemberState::Killed;
    add("a").incarnation = 1;
    vitals("a", 0).tokens = 10;
    vitals("a", 1).tokens = 2000;
    changed();
    ASSERT_TRUE(swarm_board_render(board));
    EXPECT_EQ(board.members[0].second_detail, "0 runs \xC2\xB7 10 tok");
    EXPECT_EQ(board.members[1].second_detail, "0 runs \xC2\xB7 2.0k tok");
    // Removed members have no activity row.
    ASSERT_EQ(board.activity.size(), 1u);
    // The killed run's tokens stay in the sum even though it has no activity row: 10 + 2000.
    EXPECT_EQ(board.token_sum, 2010u);
}

TEST_F(SwarmModel, PostsShowSenderRecipientsAndSafeLines)
{
    // The roster is empty here, so there is no chosen member and both posts are listed. With no
    // recipients the header has no arrow, and the three spaces shrink to one in the first line.
    run().posts.push_back({1, "you", {}, "hello   there", 0, false});
    // The body must split at the CR LF pair without leaving a carriage return on "done", and the
    // colour sequence must lose its escape byte, since a raw one would act on the terminal.
    run().posts.push_back({2, "lexer", {"lead", "parser"}, "done\r\nsee \x1b[31mred\x1b[0m", 0, false});
    ASSERT_TRUE(swarm_board_render(board));
    ASSERT_EQ(board.posts.size(), 2u);
    EXPECT_EQ(board.posts[0].header, "#1 you");
    EXPECT_EQ(board.posts[0].first_line, "hello there");
    EXPECT_EQ(board.posts[1].header, "#2 lexer \xE2\x86\x92 @lead, @parser");
    ASSERT_EQ(board.posts[1].body.size(), 2u);
    EXPECT_EQ(board.posts[1].body[0], "done");
    EXPECT_EQ(board.posts[1].body[1].find('\x1b'), std::string::npos);
}

// The posts pane holds the posts of the member under the roster cursor: the ones it wrote and the
// ones sent to it; choosing another member reads its posts, and a new post joins the list of
// the member it concerns. The title counts every post of the board.
TEST_F(SwarmModel, PostsAreTheChosenMembersOwn)
{
    add("lexer");
    add("parser");
    run().posts.push_back({1, "you", {"lead"}, "start", 0, false});
    run().posts.push_back({2, "lexer", {"lead"}, "lexed", 0, false});
    run().posts.push_back({3, "lead", {"parser"}, "parse it", 0, false});
    run().posts.push_back({4, "parser", {"lexer", "lead"}, "which tokens?", 0, false});
    ASSERT_TRUE(swarm_board_render(board));
    const auto headers = [&] {
        std::vector<std::string> out;
        for (const SwarmPost& post : board.posts)
            out.push_back(post.header);
        return out;
    };
    EXPECT_EQ(headers(), (std::vector<std::string>{"#2 lexer \xE2\x86\x92 @lead",
                                                   "#4 parser \xE2\x86\x92 @lexer, @lead"}));
    EXPECT_EQ(board.title_line, "port the lexer \xC2\xB7 2 members \xC2\xB7 4 posts");
    board.open = true;
    board.selected_member = 1;
    // Moving the cursor does not touch the hub's counter, so this direct call chooses the posts
    // again. #4 appears for parser too, now as its writer.
    swarm_board_member_posts(board);
    EXPECT_EQ(headers(), (std::vector<std::string>{"#3 lead \xE2\x86\x92 @parser",
                                                   "#4 parser \xE2\x86\x92 @lexer, @lead"}));
    run().posts.push_back({5, "lexer", {"lead"}, "more", 0, false});
    changed();
    ASSERT_TRUE(swarm_board_render(board));
    EXPECT_EQ(board.posts.size(), 2u) << "a post of another member";
    run().posts.push_back({6, "you", {"parser"}, "hurry", 0, false});
    changed();
    ASSERT_TRUE(swarm_board_render(board));
    ASSERT_EQ(board.posts.size(), 3u);
    EXPECT_EQ(board.posts[2].header, "#6 you \xE2\x86\x92 @parser");
}

TEST_F(SwarmModel, ActivityOrderAndStatusLine)
{
    add("w1");                                              // waiting: 5
    add("a1", MemberState::Working);                        // 2
    agent::SwarmMemberRecord& p1 = add("p1", MemberState::Paused); // 4
    p1.until_text = "14:30";
    p1.until = 2000;
    agent::SwarmMemberRecord& p2 = add("p2", MemberState::Paused);
    p2.until_text = "12:05";
    // p2 is added after p1 but returns earlier, 1000 against 2000, so its text "12:05" is the one
    // the status line must carry.
    p2.until = 1000;
    add("a2", MemberState::Working);
    add("f1").state = MemberState::Waiting;
    // A waiting member whose vitals hold a message is shown as failed, ahead of the paused ones,
    // with the line break and spaces folded into one space. The status line still counts it as
    // waiting, which makes two with w1.
    vitals("f1").message = "quota\n  hit";
    add("a3", MemberState::Working);
    hub->in_flight = 5;
    run().pending_claim = 7;
    ASSERT_TRUE(swarm_board_render(board));
    std::vector<std::string> heads;
    for (const SwarmActivityRow& row : board.activity)
        heads.push_back(row.head);
    // Members of equal rank keep the order they were added in; p1 stays before p2 although p2
    // comes back sooner.
    EXPECT_EQ(heads, (std::vector<std::string>{"\xE2\x97\x90 @a1", "\xE2\x97\x90 @a2", "\xE2\x97\x90 @a3",
                                               "\xE2\x9C\x97 @f1", "\xE2\x8F\xB8 @p1", "\xE2\x8F\xB8 @p2",
                                               "\xE2\x97\x8B @w1"}));
    EXPECT_EQ(board.activity[3].activity, "quota hit");
    // Three working, five live runs, the DONE check: four; the paused one back first is p2.
    EXPECT_EQ(board.status_line, "swarm \xC2\xB7 4 working \xC2\xB7 2 waiting \xC2\xB7 2 paused until 12:05 \xC2\xB7 "
                                 "checking DONE \xC2\xB7 0 posts \xC2\xB7 /swarm board");
    EXPECT_EQ(board.title_line, "port the lexer \xC2\xB7 7 members \xC2\xB7 0 posts");
    run().finished = true;
    changed();
    ASSERT_TRUE(swarm_board_render(board));
    EXPECT_TRUE(board.status_line.empty());
    EXPECT_FALSE(board.running);
}

TEST(SwarmElapsed, Buckets)
{
    // Both arguments are milliseconds and the result rounds down, so one millisecond short of a
    // minute still reads 59s.
    EXPECT_EQ(swarm_elapsed(0, 59'999), "59s");
    EXPECT_EQ(swarm_elapsed(0, 60'000), "1m");
    EXPECT_EQ(swarm_elapsed(0, 3'600'000), "1h");
    EXPECT_EQ(swarm_elapsed(0, 86'400'000), "1d");
    EXPECT_EQ(swarm_elapsed(5'000, 1'000), "0s");
}

TEST_F(SwarmModel, StatusBlockAndClockKey)
{
    add("lexer", MemberState::Working).role = "lexer   work";
    agent::MemberVitals& v = vitals("lexer");
    v.run_started = 1'000;
    v.tokens = 1200;
    v.cost = 50'000'000'000; // 5 cents
    v.cost_unknown = true;
    v.activity = "reading\tfiles";
    add("idle");
    // The check began at 500, so at 43'000 it has run 42'500 ms, shown as 42s like the member's
    // run that began at 1'000. The 1 and 2 become "check 1/2".
    run().check_progress = agent::CheckProgress{std::string("lexer"), 500, 1, 2};
    ASSERT_TRUE(swarm_board_render(board));
    swarm_status_lines(board, 43'000);
    ASSERT_EQ(board.status_block.size(), 4u);
    EXPECT_EQ(board.status_block[0].segments[0],
              "\xE2\x97\x87 swarm \xC2\xB7 2 members \xC2\xB7 1.2k tok \xC2\xB7 ~$0.05 + unpriced");
    EXPECT_EQ(board.status_block[1].style, 1);
    EXPECT_EQ(board.status_block[1].segments[0], "\xE2\xA7\x97 check 1/2 \xC2\xB7 @lexer's worktree \xC2\xB7 42s");
    EXPECT_EQ(board.status_block[2].segments,
              (std::array<std::string, 4>{"\xE2\x97\x90 @lexer", "lexer work", " \xC2\xB7 42s \xC2\xB7 1.2k tok",
                                          "reading files"}));
    EXPECT_EQ(board.status_block[3].segments[2], " \xC2\xB7 waiting");
    // Within the same second bucket the key holds; past a minute it moves.
    const uint64_t key = swarm_clock_key(board, 43'000);
    // At 43'400 the run is 42'400 ms old and the check 42'900, so both still read 42s; at 44'100
    // both read 43s and the key has to change.
    EXPECT_EQ(swarm_clock_key(board, 43'400), key);
    EXPECT_NE(swarm_clock_key(board, 44'100), key);
    // The run's ages here are 150 and 170 seconds, the check's half a second more; all read 2m, so
    // the key holds.
    EXPECT_EQ(swarm_clock_key(board, 121'000 + 30'000), swarm_clock_key(board, 121'000 + 50'000));
}

TEST_F(SwarmModel, JournalFollowsANewMemberAndKeepsAScrolledOne)
{
    add("a");
    add("b");
    agent::MemberVitals& va = vitals("a");
    for (int i = 0; i < 30; ++i)
        va.log.push_back("line " + std::to_string(i));
    va.log_total = 30;
    vitals("b").log = {"only"};
    run().members[1].incarnation = 0;
    board.open = true;
    board.body_rows = 10;
    ASSERT_TRUE(swarm_board_render(board));
    ASSERT_EQ(board.journal.size(), 30u);
    // While the journal is followed, the first row shown is the line count less the body height:
    // 30 - 10 = 20.
    EXPECT_EQ(board.first_journal, 20u);
    // The person scrolls up; new lines of the same member keep the place.
    board.follow_journal = false;
    board.first_journal = 5;
    run().vitals[0].log.push_back("line 30");
    run().vitals[0].log_total = 31;
    // Sync takes the new line from the hub without a move of the counter. With following off, the
    // first row stays 5 instead of going to 31 - 10 = 21.
    swarm_board_sync(board);
    EXPECT_EQ(board.journal.size(), 31u);
    EXPECT_EQ(board.first_journal, 5u);
    // Another member opens at its end.
    board.selected_member = 1;
    // Choosing another member turns following back on; the 5 kept for a would lie past the end of
    // b's single line.
    swarm_board_sync(board);
    EXPECT_EQ(board.journal, (std::vector<std::string>{"only"}));
    EXPECT_TRUE(board.follow_journal);
}

TEST_F(SwarmModel, ReportListsMembersCheckAndKeptWorktrees)
{
    ::quarnel::test::TempDir dir;
    // The report looks at the disk, so these two worktrees need real directories. The path of c is
    // never created, which keeps it out of the kept list though its own row still says "own
    // worktree".
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    EXPECT_EQ(swarm_status_text(*hub),
              "swarm \xC2\xB7 port the lexer\n  no members yet\n  check: none \xE2\x80\x94 a DONE stands on the "
              "verifier's word\n  posts: 0\n  worktrees kept: none");
    agent::SwarmMemberRecord& a = add("a", MemberState::Paused);
    a.role = "tests";
    a.until_text = "10:00";
    a.worktree = agent::MemberWorktree{dir / "a", "x"};
    agent::SwarmMemberRecord& b = add("b");
    b.verifier = true;
    b.worktree = agent::MemberWorktree{dir / "b", "x"};
    add("c").worktree = agent::MemberWorktree{dir / "gone", "x"};
    run().check_command = "make test";
    run().board_error = "disk full";
    const std::string kept = "@a \xE2\x80\x94 " + (dir / "a").string() + ", @b \xE2\x80\x94 " + (dir / "b").string();
    EXPECT_EQ(swarm_status_text(*hub),
              "swarm \xC2\xB7 port the lexer\n  @a \xC2\xB7 tests \xC2\xB7 paused \xC2\xB7 until 10:00 \xC2\xB7 own "
              "worktree\n  @b \xC2\xB7 waiting \xC2\xB7 verifier \xC2\xB7 own worktree\n  @c \xC2\xB7 waiting \xC2\xB7 "
              "own worktree\n  check: `make test`\n  posts: 0\n  worktrees kept: " +
                  kept + "\n  board not saved: disk full \xE2\x80\x94 the run goes on in memory");
    // Finished, and every worktree gone from disk: nothing to report.
    run().finished = true;
    std::filesystem::remove_all(dir / "a");
    std::filesystem::remove_all(dir / "b");
    EXPECT_EQ(swarm_status_text(*hub), std::nullopt);
    // Without a run there is no report either. This comes last because run() must not be called
    // once the run is reset.
    hub->swarm.reset();
    EXPECT_EQ(swarm_status_text(*hub), std::nullopt);
}

} // namespace
} // namespace quarnel::app
