// `/swarm` over a swarm hub, with real git for the worktrees it stops and cleans.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/swarm/member_worktree.h"
#include "app/swarm_board_render.h"
#include "keys/commands/swarm_command.h"
#include "keys/slash_dispatch.h"
#include "state/occupancy/session_occupancy.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "app/swarm_board_state.h"

namespace quarnel::keys {
namespace {

namespace fs = std::filesystem;
using agent::MemberState;

std::string swarm_git(const fs::path& dir, std::vector<std::string> args)
{
    test::ProgramRun run;
    run.args = std::move(args);
    run.cwd = dir.string();
    run.env = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@t"}, {"GIT_COMMITTER_NAME", "t"},
               {"GIT_COMMITTER_EMAIL", "t@t"}};
    const test::ProgramOutput out = test::run_program("/usr/bin/git", run);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    std::string text = out.out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

void swarm_write(const fs::path& path, std::string_view text) { std::ofstream(path) << text; }

struct SwarmCommand : ::testing::Test {
    test::TempDir dir;
    app::AppState state;
    std::shared_ptr<agent::SwarmHub> hub = std::make_shared<agent::SwarmHub>();
    int notified = 0;
    void SetUp() override
    {
        hub->session_dir = dir.path();
        hub->swarm_root = dir / "journal.swarm";
        hub->set_change_listener([this] {
            // Called with the hub lock free.
            const std::lock_guard guard(hub->lock);
            ++notified;
        });
        state.swarm_board->hub = hub;
    }
    std::string answer(std::string_view text, size_t lines = 1)
    {
        slash_dispatch(state, text);
        std::string joined;
        for (size_t i = state.transcript.size() > lines ? state.transcript.size() - lines : 0;
             i < state.transcript.size(); ++i) {
            std::string line = state.transcript[i];
            for (size_t at; (at = line.find('\x1b')) != std::string::npos;)
                line.erase(at, line.find('m', at) + 1 - at);
            joined += (joined.empty() ? "" : "\n") + line;
        }
        return joined;
    }
    void repository()
    {
        swarm_git(dir.path(), {"init", "-q", "-b", "main"});
        swarm_write(dir / "a.txt", "one\n");
        swarm_git(dir.path(), {"add", "a.txt"});
        swarm_git(dir.path(), {"commit", "-q", "-m", "first"});
    }
    fs::path swarm_folder() { return dir / ".git" / "quarnel-swarm"; }
    // A member worktree under the repository's swarm folder, made as a run makes it.
    agent::MemberWorktree worktree(const std::string& name)
    {
        std::expected<agent::MemberWorktree, std::string> made = agent::member_worktree_create(dir.path(), "run", name);
        EXPECT_TRUE(made.has_value()) << made.error();
        return made.value_or(agent::MemberWorktree{});
    }
    agent::SwarmMemberRecord member(std::string name, std::optional<agent::MemberWorktree> tree = std::nullopt)
    {
        agent::SwarmMemberRecord m;
        m.name = std::move(name);
        m.worktree = std::move(tree);
        return m;
    }
    void running(std::vector<agent::SwarmMemberRecord> members, bool finished = false)
    {
        agent::SwarmState run;
        run.task = "port the lexer";
        run.members = std::move(members);
        run.finished = finished;
        hub->swarm = std::move(run);
    }
};

constexpr std::string_view SWARM_USAGE =
    "`/swarm TASK` \xE2\x80\x94 this conversation leads members that work on the task \xC2\xB7 `/swarm board` "
    "\xE2\x80\x94 the window \xC2\xB7 `/swarm stop` \xE2\x80\x94 ends the run \xC2\xB7 `/swarm clean` \xE2\x80\x94 "
    "removes old worktrees \xC2\xB7 `@name TEXT` \xE2\x80\x94 a word to one";

TEST_F(SwarmCommand, WithoutAHubEveryFormSaysSo)
{
    state.swarm_board->hub.reset();
    for (std::string_view text : {"/swarm", "/swarm board", "/swarm stop", "/swarm clean", "/swarm fix it"})
        EXPECT_EQ(answer(text), "this session has no swarm") << text;
}

TEST_F(SwarmCommand, BareShowsTheUsageAndTheRunWhenOneIsThere)
{
    EXPECT_EQ(answer("/swarm"), SWARM_USAGE);
    running({member("lexer"), member("verifier")});
    hub->swarm->members[1].state = MemberState::Waiting;
    EXPECT_EQ(answer("/swarm", 7),
              "swarm \xC2\xB7 port the lexer\n  @lexer \xC2\xB7 working\n  @verifier \xC2\xB7 waiting\n  check: none "
              "\xE2\x80\x94 a DONE stands on the verifier's word\n  posts: 0\n  worktrees kept: none\n" +
                  std::string(SWARM_USAGE));
    // A stopped run whose members hold no worktree has no summary.
    hub->swarm->finished = true;
    EXPECT_EQ(answer("/swarm"), SWARM_USAGE);
}

TEST_F(SwarmCommand, BoardOpensTheWindowAndAWordInCapitalsIsATask)
{
    running({member("lexer")});
    const size_t before = state.transcript.size();
    EXPECT_EQ(slash_dispatch(state, "/swarm   board  ")->variant, OUTCOME_REDRAW);
    EXPECT_TRUE(state.swarm_board->open);
    EXPECT_EQ(state.swarm_board->task, "port the lexer");
    ASSERT_EQ(state.swarm_board->members.size(), 1u);
    EXPECT_EQ(state.transcript.size(), before);
    state.swarm_board->open = false;
    // "Board" is a task; a run that is not stopped refuses a second.
    EXPECT_EQ(answer("/swarm Board"), "a swarm runs already: `/swarm stop` ends it");
    EXPECT_FALSE(state.swarm_board->open);
}

TEST_F(SwarmCommand, StartsAreRefusedInOrder)
{
    state.turn_running = 1;
    EXPECT_EQ(answer("/swarm fix it"), "a turn runs: `/swarm TASK` once it is over");
    state.turn_running = 0;
    running({member("lexer", agent::MemberWorktree{dir / "wt", "abc"})}, true);
    EXPECT_EQ(answer("/swarm fix it"), "the last swarm's members still hold worktrees: the lead removes them "
                                       "(`swarm_remove`), or `/swarm stop` keeps them unmerged");
    hub->swarm->members[0].worktree.reset();
    hub->swarm_root.reset();
    EXPECT_EQ(answer("/swarm fix it"), "a swarm needs the session's journal: it is off in this session");
    hub->swarm_root = dir / "journal.swarm";
    // The start ("stop now" is a task): a run directory with its board, the old run replaced, the
    // lead's prompt as a turn.
    const std::optional<KeyOutcome> started = slash_dispatch(state, "/swarm stop now");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->variant, OUTCOME_START_TURN);
    ASSERT_TRUE(started->job);
    EXPECT_EQ(started->job->message.find("You coordinate a swarm for this task:\n\nstop now\n\n"), 0u);
    EXPECT_EQ(started->job->echo, "\xE2\x80\xBA /swarm stop now");
    ASSERT_TRUE(hub->swarm);
    EXPECT_FALSE(hub->swarm->finished);
    EXPECT_TRUE(hub->swarm->members.empty());
    EXPECT_EQ(hub->swarm->task, "stop now");
    EXPECT_EQ(state.swarm_board->title, "stop now");
    ASSERT_TRUE(hub->swarm->board_path);
    EXPECT_EQ(hub->swarm->board_path->parent_path().parent_path(), dir / "journal.swarm");
    EXPECT_TRUE(fs::exists(*hub->swarm->board_path));
    EXPECT_EQ(answer("/swarm again"), "a swarm runs already: `/swarm stop` ends it");
}

TEST_F(SwarmCommand, StopKeepsChangedWorktreesRemovesCleanOnesAndSaysSoOnce)
{
    repository();
    const agent::MemberWorktree clean = worktree("clean");
    const agent::MemberWorktree changed = worktree("changed");
    swarm_write(changed.dir / "new.txt", "work\n");
    agent::MemberWorktree gone{dir / "gone", clean.base};
    running({member("clean", clean), member("changed", changed), member("gone", gone), member("plain")});
    agent::SwarmBoard board = agent::swarm_board_open(dir / "journal.swarm" / "run");
    ASSERT_TRUE(board.file);
    hub->swarm->board = std::move(*board.file);
    hub->swarm->lead_inbox = {3, 4};

    EXPECT_EQ(answer("/swarm stop"),
              "swarm stopped: the members' runs are ended, the board stays (`/swarm board`)");
    const agent::SwarmState& run = *hub->swarm;
    EXPECT_TRUE(run.finished);
    for (const agent::SwarmMemberRecord& m : run.members)
        EXPECT_EQ(m.state, MemberState::Killed) << m.name;
    EXPECT_FALSE(run.members[0].worktree);
    EXPECT_FALSE(fs::exists(clean.dir));
    ASSERT_TRUE(run.members[1].worktree);
    EXPECT_TRUE(fs::exists(changed.dir / "new.txt"));
    EXPECT_FALSE(run.members[2].worktree); // its directory was gone: detached silently
    ASSERT_EQ(run.posts.size(), 1u);
    EXPECT_EQ(run.posts[0].from, "monitor");
    EXPECT_EQ(run.posts[0].text, "Stopped with work not merged \xE2\x80\x94 kept, nothing deleted: changed in " +
                                     changed.dir.string() + ".");
    EXPECT_GE(notified, 1);
    std::ifstream in(dir / "journal.swarm" / "run" / "board.jsonl");
    std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The stop report goes to the lead, which reads it with its other posts as the run ends.
    EXPECT_NE(lines.find("{\"t\":\"post\",\"seq\":1,\"from\":\"monitor\",\"to\":\"lead\",\"text\":"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("{\"t\":\"read\",\"name\":\"lead\",\"seqs\":\"3,4,1\"}\n{\"t\":\"done\"}\n"), std::string::npos)
        << lines;
    // Every member is removed now: a second stop has nothing to stop.
    EXPECT_EQ(answer("/swarm stop"), "no swarm runs");
    hub->swarm.reset();
    EXPECT_EQ(answer("/swarm stop"), "no swarm runs");
}

TEST_F(SwarmCommand, CleanRemovesWorktreesNoLiveMemberHolds)
{
    EXPECT_EQ(answer("/swarm clean"),
              "swarm clean failed: the session's directory is in no git repository");
    repository();
    EXPECT_EQ(answer("/swarm clean"), "no old swarm worktrees to clean");
    const agent::MemberWorktree live = worktree("live");
    const agent::MemberWorktree old_one = worktree("old-one");
    const agent::MemberWorktree old_two = worktree("old-two");
    running({member("live", live)});
    EXPECT_EQ(answer("/swarm clean"), "removed 2 old swarm worktrees");
    EXPECT_TRUE(fs::exists(live.dir));
    EXPECT_FALSE(fs::exists(old_one.dir));
    EXPECT_FALSE(fs::exists(old_two.dir));
    EXPECT_EQ(swarm_git(dir.path(), {"worktree", "list", "--porcelain"}).find("old-one"), std::string::npos);
    // Once the run is stopped its worktrees are old too, and the members let go of them.
    hub->swarm->finished = true;
    EXPECT_EQ(answer("/swarm clean"), "removed 1 old swarm worktree");
    EXPECT_FALSE(hub->swarm->members[0].worktree);
}

// Clean never loses work nor pulls a worktree from under another session: a worktree with a change
// against its base, or a commit of its own, or a session registered in it stays; a link in the
// folder goes alone, and the worktree it points at stays.
TEST_F(SwarmCommand, CleanKeepsWorktreesWithWorkOrASessionAndRemovesOnlyALink)
{
    repository();
    const agent::MemberWorktree changed = worktree("changed");
    // Of another size: a change within the same second is seen by its size.
    swarm_write(changed.dir / "a.txt", "two lines\n");
    const agent::MemberWorktree committed = worktree("committed");
    swarm_write(committed.dir / "b.txt", "work\n");
    swarm_git(committed.dir, {"add", "b.txt"});
    swarm_git(committed.dir, {"-c", "user.name=t", "-c", "user.email=t@e", "commit", "-q", "-m", "member work"});
    const agent::MemberWorktree occupied = worktree("occupied");
    const std::string occupied_git_dir = swarm_git(occupied.dir, {"rev-parse", "--absolute-git-dir"});
    std::optional<Result<state::OccupancySlot>> slot = state::session_occupancy_take(occupied_git_dir, false, 0);
    ASSERT_TRUE(*slot) << slot->error().message();
    const agent::MemberWorktree elsewhere = worktree("elsewhere");
    const fs::path outside = dir / "outside";
    fs::rename(elsewhere.dir, outside);
    swarm_git(dir.path(), {"worktree", "repair", outside.string()});
    fs::create_directory_symlink(outside, swarm_folder() / "link");
    const agent::MemberWorktree old_one = worktree("old-one");

    EXPECT_EQ(answer("/swarm clean"), "removed 2 old swarm worktrees");
    EXPECT_FALSE(fs::exists(old_one.dir));
    EXPECT_FALSE(fs::is_symlink(swarm_folder() / "link"));
    EXPECT_TRUE(fs::exists(outside / "a.txt")) << "the link's target stays";
    EXPECT_EQ(test::read_file(changed.dir / "a.txt"), "two lines\n");
    EXPECT_TRUE(fs::exists(committed.dir / "b.txt"));
    EXPECT_TRUE(fs::exists(occupied.dir / "a.txt"));

    // Once the session is gone, the clean worktree it used is old too.
    slot.reset();
    EXPECT_EQ(answer("/swarm clean"), "removed 1 old swarm worktree");
    EXPECT_FALSE(fs::exists(occupied.dir));
    EXPECT_TRUE(fs::exists(changed.dir));
    EXPECT_TRUE(fs::exists(committed.dir));
}

TEST_F(SwarmCommand, APersonsAtLineIsAPostToAMemberOrAGroup)
{
    running({member("lexer")});
    // Held, so that the post starts no turn of it here.
    hub->swarm->members[0].held = true;
    std::optional<KeyOutcome> posted = swarm_person_line(state, "@lexer  look at the tests ");
    ASSERT_TRUE(posted);
    EXPECT_EQ(hub->swarm->posts.back().from, "you");
    EXPECT_EQ(hub->swarm->posts.back().text, "look at the tests");
    EXPECT_EQ(hub->swarm->members[0].inbox, std::vector<uint64_t>{1});
    ASSERT_TRUE(swarm_person_line(state, "@lexer   "));
    EXPECT_EQ(hub->swarm->posts.size(), 1u); // "a post needs a text"
    // Names of no member, and lines that are no post, are the person's words for the model.
    EXPECT_FALSE(swarm_person_line(state, "@nobody hi"));
    EXPECT_FALSE(swarm_person_line(state, "@src/main.cpp explain"));
    EXPECT_FALSE(swarm_person_line(state, "hello @lexer"));
    hub->swarm->finished = true;
    ASSERT_TRUE(swarm_person_line(state, "@all go"));
    EXPECT_EQ(hub->swarm->posts.size(), 1u);
}

} // namespace
} // namespace quarnel::keys
