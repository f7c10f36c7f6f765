// The swarm tools' actions over a hub: joining, posting, the check command, leaving with a
// worktree checked and merged (real git), the person's posts and a run's start.
#include "agent/swarm/swarm_tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <iterator>

#include "agent/swarm/member_worktree.h"
#include "agent/swarm/swarm_vitals.h"
#include "tests/agent/swarm/seed/seed_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// The identity is passed in the environment, so a commit works on a machine where git has no user
// name or email set. A non-zero exit is recorded as a failure with git's error text, but the
// calling test goes on.
void tools_git(const fs::path& dir, std::vector<std::string> args)
{
    test::ProgramRun run;
    run.args = std::move(args);
    run.cwd = dir.string();
    run.env = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@t"}, {"GIT_COMMITTER_NAME", "t"},
               {"GIT_COMMITTER_EMAIL", "t@t"}};
    const test::ProgramOutput out = test::run_program("/usr/bin/git", run);
    EXPECT_EQ(out.exit_code, 0) << out.err;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller and not as an exception.
std::string tools_read(const fs::path& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SwarmValidate, RefusalsInTheirOrder)
{
    // The one record carries a role in mixed case to tell two rules apart: roles are compared
    // without regard to case (`lexer author` clashes), names with it (`Ann` may join beside
    // `ann`).
    std::vector<SwarmMemberRecord> members(1);
    members[0].name = "ann";
    members[0].role = "Lexer Author";
    // One character over the limit of 120. The table refuses it whole and accepts it with its
    // first character taken off, so both sides of the limit are tested.
    const std::string long_role(121, 'r');
    const struct {
        std::string_view name, brief, role;
        // Holds the cleaned name when the member is accepted and the refusal when not; the loop
        // compares whichever of the two came back. So ` @@bob ` expects `bob`, its blanks and at
        // signs stripped.
        std::string_view answer;
    } cases[] = {
        {" @@bob ", "b", "", "bob"},
        {"a.b", "b", "", "`a.b` is no member's name: letters, digits, `-` and `_`, at most 40"},
        {"", "b", "", "`` is no member's name: letters, digits, `-` and `_`, at most 40"},
        {"lead", "b", "", "`lead` is a name of the swarm's own"},
        {"ann", "b", "", "`ann` is in the swarm already"},
        {"Ann", "b", "", "Ann"},
        {"bob", "  ", "", "a member needs a brief: what it is to do"},
        {"bob", "b", long_role, "a role is one line of at most 120 characters: give @bob another"},
        {"bob", "b", "one\ntwo", "a role is one line of at most 120 characters: give @bob another"},
        {"bob", "b", std::string_view(long_role).substr(1), "bob"},
        {"bob", "b", "lexer author", "the role `Lexer Author` is @ann's already: give @bob a role of its own"},
    };
    for (const auto& c : cases) {
        const std::expected<std::string, std::string> got = swarm_validate_member(members, c.name, c.brief, c.role);
        EXPECT_EQ(got ? *got : got.error(), c.answer) << c.name;
    }
    // Resizing keeps ann at index 0 and the loop names the rest m1 to m7, which fills the swarm to
    // its limit of eight.
    members.resize(8);
    for (size_t i = 1; i < 8; ++i)
        members[i].name = "m" + std::to_string(i);
    EXPECT_EQ(swarm_validate_member(members, "ninth", "b", "").error(), "a swarm holds at most 8 members");
    // A killed member's record stays in the list but takes up no place: eight records with one
    // killed leave room for the ninth name.
    members[3].state = MemberState::Killed;
    EXPECT_TRUE(swarm_validate_member(members, "ninth", "b", ""));
}

// Gives each test its own directory and a hub on which a run has already started, since the tools
// refuse to act without one. The git tests turn `repo` into a repository themselves.
struct SwarmTools : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<SwarmHub> hub = std::make_shared<SwarmHub>();
    void SetUp() override
    {
        hub->session_dir = dir / "repo";
        hub->swarm_root = dir / "journal.swarm";
        fs::create_directories(hub->session_dir);
        // The run is started with the hub's lock held by the caller. The tests call the tool
        // actions without it, and take it themselves where they touch the swarm's state directly.
        const std::lock_guard guard(hub->lock);
        // A fixed start time makes the run directory's name predictable: 1767225600000 ms becomes
        // `20260101-000000`.
        swarm_run_start(*hub, "port it", 1767225600000); // 2026-01-01 00:00:00 UTC
    }
};

TEST_F(SwarmTools, AStartMakesItsRunDirectoryAndBoard)
{
    const fs::path run = dir / "journal.swarm" / "20260101-000000";
    EXPECT_EQ(hub->swarm->run_dir, run);
    EXPECT_EQ(tools_read(run / "board.jsonl"), "{\"t\":\"start\",\"task\":\"port it\",\"at\":1767225600000,\"reads\":true}\n");
    // The fixture has already made the directory for this second, so a second choice for the same
    // time gets the suffix `-2` and two runs never share a board.
    EXPECT_EQ(swarm_run_dir_choose(dir / "journal.swarm", 1767225600000), dir / "journal.swarm" / "20260101-000000-2");
    EXPECT_EQ(hub->generation.load(), 1u);
    // The task stands in the prompt as its own paragraph, with a blank line on either side, before
    // the instructions on splitting it.
    EXPECT_NE(swarm_lead_prompt("port it").find("You coordinate a swarm for this task:\n\nport it\n\nSplit it:"),
              std::string::npos);
}

TEST_F(SwarmTools, JoinPostCheckAndLeave)
{
    // The at sign before the name and the blanks around the role are dropped before anything is
    // stored or answered. The board lines checked further down hold the same cleaned values.
    EXPECT_EQ(swarm_add(*hub, R"({"name":"@ann","brief":"lex","role":" lexer "})").value_or(""),
              "member @ann (lexer) joined and starts on its brief");
    // No flag is passed here: the name `verifier` alone changes the answer's wording from member
    // to verifier.
    EXPECT_EQ(swarm_add(*hub, R"({"name":"verifier","brief":"check"})").value_or(""),
              "verifier @verifier joined and starts on its brief");
    EXPECT_EQ(swarm_post(*hub, R"({"to":"ann, verifier","text":"go"})").value_or(""), "post #1 went to @ann, @verifier");
    // A post that names nobody present is still kept and uses up a number. The refused empty post
    // after it uses none, which is why the person's post near the end is #3.
    EXPECT_EQ(swarm_post(*hub, R"({"to":"nobody","text":"hm"})").value_or(""),
              "post #2 is on the board; it named nobody in the swarm");
    EXPECT_EQ(swarm_post(*hub, R"({"to":"ann","text":" "})").error(), "a post needs a text");
    EXPECT_EQ(swarm_check(*hub, R"({"command":"  "})").error(), "a check needs a command: the one that proves the work");
    EXPECT_TRUE(swarm_check(*hub, R"({"command":" make test "})"));
    EXPECT_EQ(hub->swarm->check_command, "make test");
    {
        // The flag is set by hand to stand for a running turn. Turns run on other threads and
        // change the same record, so both writes are made under the lock, and the lock is let go
        // before the tool is called.
        const std::lock_guard guard(hub->lock);
        hub->swarm->members[0].in_turn = true;
    }
    EXPECT_EQ(swarm_remove(*hub, R"({"name":"ann"})").error(),
              "@ann is at work: remove it when its run ends (its post comes to you)");
    {
        const std::lock_guard guard(hub->lock);
        hub->swarm->members[0].in_turn = false;
    }
    // Names are cleaned on removal as they are on joining, so a leading blank and at sign still
    // find `ann`.
    EXPECT_EQ(swarm_remove(*hub, R"({"name":" @ann"})").value_or(""), "@ann left the swarm");
    EXPECT_EQ(swarm_remove(*hub, R"({"name":"ann"})").error(), "`ann` is not in the swarm");
    // A name that left may join again: a new incarnation.
    EXPECT_TRUE(swarm_add(*hub, R"({"name":"ann","brief":"again"})"));
    // The first ann was incarnation 0, so the second is 1. Records kept by name and incarnation,
    // such as the vitals, thus stay apart for the two.
    EXPECT_EQ(hub->swarm->members.back().incarnation, 1u);
    // The board holds one JSON object on each line. The join and the change to `working` are
    // searched for as one string, so nothing may be written between them.
    const std::string board = tools_read(hub->swarm->run_dir / "board.jsonl");
    EXPECT_NE(board.find("{\"t\":\"join\",\"name\":\"ann\",\"brief\":\"lex\",\"role\":\"lexer\",\"model\":\"\","
                         "\"verifier\":false,\"dir\":\"\",\"base\":\"\"}\n{\"t\":\"state\",\"name\":\"ann\",\"state\":"
                         "\"working\"}\n"),
              std::string::npos)
        << board;
    EXPECT_NE(board.find("{\"t\":\"check\",\"command\":\"make test\"}\n"), std::string::npos);
    // `merged` is empty because this ann joined without a worktree and had nothing to bring back.
    EXPECT_NE(board.find("{\"t\":\"leave\",\"name\":\"ann\",\"merged\":\"\"}\n"), std::string::npos);
    // The person's post; after a stop nothing more is taken.
    EXPECT_EQ(person_board_post(*hub, "verifier", "look").value_or(""), "post #3 went to @verifier");
    {
        // The stop takes the swarm itself and not the hub, so the caller holds the hub's lock
        // around it.
        const std::lock_guard guard(hub->lock);
        swarm_stop(*hub->swarm);
    }
    EXPECT_EQ(person_board_post(*hub, "verifier", "look").error(), "no swarm runs: `/swarm TASK` starts one");
    EXPECT_EQ(swarm_add(*hub, R"({"name":"bob","brief":"b"})").error(), "no swarm runs: `/swarm TASK` starts one");
}

TEST_F(SwarmTools, AnIsolatedMemberIsCheckedThenMergedOrKept)
{
    // A worktree is checked out from a commit, so the repository needs its first one before an
    // isolated member can join.
    tools_git(hub->session_dir, {"init", "-q", "-b", "main"});
    std::ofstream(hub->session_dir / "a.txt") << "a\n";
    tools_git(hub->session_dir, {"add", "-A"});
    tools_git(hub->session_dir, {"commit", "-q", "-m", "one"});
    // The runner below captures this by reference. Changing it to 0 later turns the same runner
    // from failing to passing; the runner must not be called once the test's body has ended.
    int exit_code = 1;
    hub->check_runner = std::make_shared<const SwarmCheckRunner>(
        [&exit_code](std::string_view, const fs::path&, uint64_t, const SwarmStopProbe&) {
            CommandRun run;
            run.exit_code = exit_code;
            // The two line ends at the close of the output show that trailing blank lines are
            // dropped: the refusal below ends in `FAIL x`.
            run.text = "FAIL x\n\n";
            return run;
        });
    ASSERT_TRUE(swarm_add(*hub, R"({"name":"ann","brief":"b","isolate":true})"));
    // Copied, because later joins may move the member list and ann's record is no longer there to
    // ask once it has left, while its path is still needed.
    const MemberWorktree worktree = *hub->swarm->members[0].worktree;
    EXPECT_TRUE(fs::exists(worktree.dir / "a.txt"));
    // Without changes it leaves at once, its worktree removed, no check run.
    ASSERT_TRUE(swarm_add(*hub, R"({"name":"idle","brief":"b","isolate":true})"));
    const fs::path idle = hub->swarm->members[1].worktree->dir;
    EXPECT_EQ(swarm_remove(*hub, R"({"name":"idle"})").value_or(""), "@idle left the swarm: no changes");
    EXPECT_FALSE(fs::exists(idle));

    // The file is neither added nor committed here, yet it counts as a change: the later merge
    // reports one file. Work that a member leaves uncommitted is therefore not lost.
    std::ofstream(worktree.dir / "b.txt") << "b\n";
    ASSERT_TRUE(swarm_check(*hub, R"({"command":"make test"})"));
    EXPECT_EQ(swarm_remove(*hub, R"({"name":"ann"})").error(),
              "@ann's worktree does not pass the swarm's check `make test` (exit 1): it is not merged, and stays in " +
                  worktree.dir.string() + ". Its last lines:\nFAIL x");
    // A refused removal must undo its hold on the member. Were `held` left set or the state
    // changed, the member could not go on to repair what the check found.
    EXPECT_FALSE(hub->swarm->members[0].held);
    EXPECT_EQ(hub->swarm->members[0].state, MemberState::Working);
    EXPECT_TRUE(fs::exists(worktree.dir / "b.txt"));
    // The kick after the failed check ran the member's turn; without a runner it fails at once and
    // the member waits. Wait (at most five seconds) for it to be back.
    for (int i = 0; i < 1000; ++i) {
        {
            const std::lock_guard guard(hub->lock);
            // Both conditions are needed before the retry: a member still in its turn is refused
            // as being at work, whatever its check would say.
            if (!hub->swarm->members[0].in_turn && hub->in_flight == 0)
                break;
        }
        // The sleep stands outside the lock's scope, since holding the lock while sleeping would
        // keep the turn from finishing. If the tries run out, the removal below is refused and the
        // assertion on it prints the reason.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    exit_code = 0;
    const SwarmToolAnswer left = swarm_remove(*hub, R"({"name":"ann"})");
    ASSERT_TRUE(left) << left.error();
    EXPECT_EQ(*left, "@ann left the swarm: 1 file merged");
    // The merge has to reach the session's own directory, where the file did not exist before. Its
    // content is compared, so an empty file would not pass.
    EXPECT_EQ(tools_read(hub->session_dir / "b.txt"), "b\n");
    EXPECT_FALSE(fs::exists(worktree.dir));
    // The vitals outlast the member: ann has left the list, but the entry for its name and
    // incarnation 0 still tells how the merge went.
    const MemberVitals& vitals = member_vitals_entry(hub->swarm->vitals, "ann", 0);
    EXPECT_EQ(vitals.merge, (MergeOutcome{MergeOutcome::Kind::Merged, 1}));
    EXPECT_TRUE(vitals.log.back().ends_with("\xE2\x9C\x93 worktree merged, files: 1"));

    // A worktree deleted by hand: it leaves, nothing to merge.
    ASSERT_TRUE(swarm_add(*hub, R"({"name":"cid","brief":"b","isolate":true})"));
    // cid joined last, so its record is at the back. The directory is deleted without telling git,
    // as a person might do it.
    fs::remove_all(hub->swarm->members.back().worktree->dir);
    EXPECT_EQ(swarm_remove(*hub, R"({"name":"cid"})").value_or(""),
              "@cid left the swarm: its worktree is gone, nothing to merge");
}

} // namespace
} // namespace quarnel::agent

namespace quarnel::agent {
namespace {

TEST_F(SwarmTools, AnIsolatedMemberHearsHowItsTargetWasSeeded)
{
    // Cargo reads both variables to place its build output. A value from the machine running the
    // tests could point away from `repo/target`, where the test puts its files.
    const seedtest::EnvSet no_target_dir("CARGO_TARGET_DIR", nullptr);
    const seedtest::EnvSet no_build_target_dir("CARGO_BUILD_TARGET_DIR", nullptr);
    const fs::path repo = hub->session_dir;
    seedtest::put(repo / "src" / "lib.rs", "pub fn f() {}\n");
    // With `/target` ignored, `git add -A` leaves the build output out of the commits, so a new
    // worktree can get it only by seeding.
    seedtest::put(repo / ".gitignore", "/target\n");
    tools_git(repo, {"init", "-q", "-b", "main"});
    tools_git(repo, {"add", "-A"});
    tools_git(repo, {"commit", "-q", "-m", "one"});
    // No cargo project: nothing to say about target/.
    EXPECT_EQ(swarm_add(*hub, R"({"name":"ann","brief":"b","isolate":true})").value_or(""),
              "member @ann joined and starts on its brief");
    // With nothing to say about seeding, the log stays empty too: the join itself writes no line
    // there.
    EXPECT_TRUE(member_vitals_entry(hub->swarm->vitals, "ann", 0).log.empty());

    // The manifest is committed before bob joins, because his worktree is made from the commit.
    // From here on the repository counts as a cargo project, though one that was never built.
    seedtest::put(repo / "Cargo.toml", "[package]\n");
    tools_git(repo, {"add", "-A"});
    tools_git(repo, {"commit", "-q", "-m", "two"});
    EXPECT_EQ(swarm_add(*hub, R"({"name":"bob","brief":"b","isolate":true})").value_or(""),
              "member @bob joined and starts on its brief\ntarget/ not seeded: the session's tree has no target/");
    // Copied, since the entry lies in a list that grows when the next member's entry is added. The
    // log words the missing seed differently from the answer: it tells what it means for the
    // member's first build.
    const std::deque<std::string> bob_log = member_vitals_entry(hub->swarm->vitals, "bob", 0).log;
    ASSERT_FALSE(bob_log.empty());
    EXPECT_TRUE(bob_log.front().ends_with(" \u00b7 target/ not seeded: its first build is cold")) << bob_log.front();

    // The sources are dated one second before the build, so the build output looks up to date with
    // them. These three files are the `3 mtimes kept` in the answer.
    for (const char* file : {"Cargo.toml", "src/lib.rs", ".gitignore"})
        seedtest::set_time(repo / file, seedtest::BUILT_AT - seedtest::SECOND_NS);
    seedtest::put(repo / "target" / "debug" / ".cargo-lock", "");
    seedtest::UnitFiles unit;
    // One unit's files are written into the session's debug directory, which gives the seeding
    // something to find: the answer counts `1 units`.
    seedtest::write_unit(repo / "target" / "debug", unit);
    const std::string answer = swarm_add(*hub, R"({"name":"cid","brief":"b","isolate":true})").value_or("");
    // Only the start is compared; the part after the last comma is left open.
    EXPECT_TRUE(answer.starts_with("member @cid joined and starts on its brief\ntarget/ seeded from the session's: 1 units "
                                   "(1 kB linked, 1 kB copied) into debug, 3 mtimes kept, "))
        << answer;
    const SwarmMemberRecord& cid = hub->swarm->members.back();
    // Two links mean that the session's tree and cid's worktree share one file on disk: the
    // library was linked and not copied.
    EXPECT_EQ(seedtest::links_of(cid.worktree->dir / "target" / "debug" / "deps" / ("libdemo-" + unit.hash + ".rlib")), 2u);
    const std::deque<std::string> cid_log = member_vitals_entry(hub->swarm->vitals, "cid", 0).log;
    ASSERT_FALSE(cid_log.empty());
    EXPECT_NE(cid_log.front().find(" \u00b7 target/ seeded from the session's: 1 units, "), std::string::npos) << cid_log.front();
    // None of the three members has left, so their worktrees are still registered with the
    // repository and are removed directly, without the check and merge of a normal leave.
    for (const SwarmMemberRecord& member : hub->swarm->members)
        member_worktree_remove(repo, member.worktree->dir);
}

} // namespace
} // namespace quarnel::agent
