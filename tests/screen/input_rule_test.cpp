// The rule above the input as exact styled lines and layouts: which parts go first when the width
// runs short, the peer name's cut, the counters and their click spans, the git part, the caches,
// and outside texts made safe before they are drawn.

#include "screen/input_rule.h"
#include "screen/git_facts_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/frame_state.h"
#include "console/width.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace quarnel::screen::input_rule_tests {
namespace {

// Two groups of tests share this code. The first fills an AppState with a directory, role, peer,
// goal, counters or git facts, draws the rule through the fixture and compares the exact styled
// text, the text without escapes and the layout recorded for clicks. The second builds real
// repositories in temporary folders and compares what the readers return with git's own answers.
// Layout and cached line live in state.frame and are replaced by the next rebuild, so layout
// checks belong right after the draw they describe.
constexpr std::string_view DIM = "\x1b[2m";
constexpr std::string_view PEER = "\x1b[35m";
constexpr std::string_view PROMPT = "\x1b[36m";
constexpr std::string_view RESET = "\x1b[0m";

// Two views cannot be joined with +, so the constants are turned into strings first.
std::string s(std::string_view text) { return std::string(text); }

// The rule character takes three bytes in UTF-8 but one cell, so it is appended as a string once
// for each cell.
std::string rule(size_t cells)
{
    std::string out;
    for (size_t i = 0; i < cells; ++i)
        out += "\u2500";
    return out;
}

// The line with its escapes removed.
std::string plain(std::string_view line)
{
    std::string out;
    for (size_t at = 0; at < line.size();) {
        if (line[at] == '\x1b') {
            // The whole sequence is skipped by its length, so its letters and digits do not end up
            // in the visible text.
            at += console::escape_extent(line, at, console::EscapeRule::Letter);
            continue;
        }
        out += line[at++];
    }
    return out;
}

struct InputRuleTest : testing::Test {
    app::AppState state;
    // The last value is the fingerprint, which stands for the colours in the line's cache key.
    RuleRoles roles{DIM, PEER, PROMPT, RESET, 1};

    // The copy keeps a line unchanged when a later call rebuilds the cached one.
    std::string line(uint16_t width) { return std::string(input_rule_line(state, roles, width)); }
};

TEST_F(InputRuleTest, NothingToShowIsARuleAcrossTheWidth)
{
    EXPECT_EQ(line(30), s(DIM) + rule(30) + s(RESET));
    // The fields not named keep their defaults, so this also shows that no part left a click span
    // behind.
    EXPECT_EQ(state.frame->rule.layout, (app::RuleLayout{.fill = 30}));
}

TEST_F(InputRuleTest, PartsGiveWayInTheirOrderAsTheWidthShrinks)
{
    state.frame->working_dir_text = "~/src/a-rather-long-project-directory/with/depth";
    // Only the first line of the role text is shown.
    state.role_state.role_text = "reviewer\nsecond line";
    // The commit is filled in as well, yet never appears, because a branch name goes before it.
    state.frame->git = {true, "main", "0123456789abcdef"};
    const std::string role = "role: reviewer";
    const std::string full = state.frame->working_dir_text;

    // Everything fits at 100 columns.
    EXPECT_EQ(plain(line(100)), "\u2500 " + role + " \u00B7 " + full + " \u00B7 main " + rule(100 - 3 * 3 - 14 - 48 - 4));
    // Form 2 is the full directory and form 1 its last component.
    EXPECT_EQ(state.frame->rule.layout.directory_form, 2);
    // The lead takes 2 cells, the role 14, a separator 3, the directory 48 and another separator
    // 3, so git starts at cell 70. The end, 74, is one past its last cell.
    EXPECT_EQ(state.frame->rule.layout.git_start, 2 + 14 + 3 + 48 + 3);
    EXPECT_EQ(state.frame->rule.layout.git_end, 2 + 14 + 3 + 48 + 3 + 4);

    // At 80 the directory's last component replaces its full form; the role stays.
    EXPECT_EQ(plain(line(80)), "\u2500 " + role + " \u00B7 depth \u00B7 main " + rule(80 - 9 - 14 - 5 - 4));
    // The parts with the full directory take 75 cells and would leave 5 of rule at 80, so fitting
    // inside the width is not enough to keep it. With the short form they take 32 and leave 48.
    EXPECT_EQ(state.frame->rule.layout.directory_form, 1);
    EXPECT_TRUE(state.frame->rule.layout.role_shown);

    // Narrower still, the role goes before the short directory does.
    EXPECT_EQ(plain(line(24)), "\u2500 depth \u00B7 main " + rule(24 - 6 - 9));
    // With the role the parts would need 32 cells of the 24. Without it they take 15 and leave 9
    // for the rule.
    EXPECT_FALSE(state.frame->rule.layout.role_shown);
    EXPECT_EQ(state.frame->rule.layout.directory_form, 1);
}

TEST_F(InputRuleTest, ALongRoleLineIsCutToTwentyFourCellsWithItsWord)
{
    state.role_state.role_text = std::string(40, 'r') + "\nsecond line";
    const std::string shown = plain(line(100));
    // The 24 cells include the word and its space, 6 cells, so 18 are left: 17 letters and the
    // ellipsis.
    EXPECT_NE(shown.find("role: " + std::string(17, 'r') + "\u2026 "), std::string::npos) << shown;
    // A run of 18 letters would mean that the cut came a cell too late.
    EXPECT_EQ(shown.find(std::string(18, 'r')), std::string::npos) << shown;
    // A role that fits is left whole.
    state.role_state.role_text = std::string(18, 'r');
    // These 18 letters fill the 24 cells exactly. The space straight after them shows that no
    // ellipsis was added.
    EXPECT_NE(plain(line(100)).find("role: " + std::string(18, 'r') + " "), std::string::npos) << plain(line(100));
}

TEST_F(InputRuleTest, ALongPeerNameIsCutToLeaveEightCellsOfRule)
{
    state.frame->peer_name = std::string(200, 'p');
    // Of the 60 cells, 2 go to the lead, 1 to the space after the name and 8 to the rule. That
    // leaves 49 for the name, 48 letters and the ellipsis.
    EXPECT_EQ(line(60), s(DIM) + "\u2500 " + s(RESET) + s(PEER) + std::string(48, 'p') + "\u2026" + s(RESET) + " " +
                            s(DIM) + rule(8) + s(RESET));
    EXPECT_EQ(state.frame->rule.layout.peer_width, 49);
    EXPECT_EQ(state.frame->rule.layout.fill, 8);
}

TEST_F(InputRuleTest, CountersStandRightWithTheirClickSpans)
{
    // Three of the five entries carry a 3, and those are the ones counted in front of the slash; 2
    // and 0 count only towards the total.
    state.frame->todo = {{"a", 3}, {"b", 3}, {"c", 3}, {"d", 2}, {"e", 0}};
    // The counter is the number of entries, so empty ones will do.
    state.running_jobs.resize(2);
    const std::string text = line(40);
    const std::string right = s(DIM) + " todo 3/5 \u00B7 jobs 2 \u2500" + s(RESET);
    EXPECT_EQ(text, s(DIM) + rule(20) + s(RESET) + right);
    const app::RuleLayout& layout = state.frame->rule.layout;
    // "todo 3/5" starts one cell after the fill; "jobs 2" after " · ".
    EXPECT_EQ(layout.todo_start, 21);
    // The end is exclusive: 21 plus the 8 cells of the counter.
    EXPECT_EQ(layout.todo_end, 29);
    EXPECT_EQ(layout.jobs_start, 32);
    EXPECT_EQ(layout.jobs_end, 38);
    const std::string shown = plain(text);
    // The end is compared from the word on, so nothing can follow the closing rule cell.
    EXPECT_EQ(shown.substr(shown.find("todo")), "todo 3/5 \u00B7 jobs 2 \u2500");
    EXPECT_EQ(console::styled_text_width(text), 40u);

    // Only jobs: the span starts one cell after the fill.
    state.frame->todo.clear();
    // The block is now 9 cells, which leaves 11 for the fill. The jobs span moves from 32 to 12,
    // so spans must be taken from the latest draw.
    EXPECT_EQ(line(20), s(DIM) + rule(11) + s(RESET) + s(DIM) + " jobs 2 \u2500" + s(RESET));
    EXPECT_EQ(state.frame->rule.layout.jobs_start, 12);
    EXPECT_EQ(state.frame->rule.layout.jobs_end, 18);
}

TEST_F(InputRuleTest, TheGoalIsBoldInThePromptRole)
{
    state.frame->goal_words = "goal: tests pass";
    // The empty dim run before the goal is part of the exact output. The lead, the 16 cells of the
    // goal and a space make 19, and the rule takes the rest of the 30.
    EXPECT_EQ(line(30), s(DIM) + "\u2500 " + s(RESET) + s(DIM) + s(RESET) + "\x1b[1m" + s(PROMPT) + "goal: tests pass" +
                            s(RESET) + " " + s(DIM) + rule(30 - 19) + s(RESET));
    EXPECT_EQ(state.frame->rule.layout.goal_start, 2);
    EXPECT_EQ(state.frame->rule.layout.goal_end, 18);
    // Without colours there is no bold either.
    roles = RuleRoles{};
    // Bold is not one of the roles, so it has to be left out separately when they are empty. The
    // cells are the same as in the coloured line.
    EXPECT_EQ(line(30), "\u2500 goal: tests pass " + rule(11));
}

TEST_F(InputRuleTest, GitPartIsTheBranchElseTheShortCommit)
{
    struct Case {
        app::GitFacts git;
        std::string_view shown;
    };
    // The branch wins whenever there is one. Without it the commit is cut to seven bytes, and an
    // id shorter than that is shown whole.
    const Case cases[] = {
        {{true, "feature-x", "0123456789abcdef0123456789abcdef01234567"}, "feature-x"},
        {{true, "", "0123456789abcdef0123456789abcdef01234567"}, "0123456"},
        {{true, "", "abcde"}, "abcde"},
        // Seven bytes would end inside the "é": the whole id is kept.
        {{true, "", "abcdef\u00E9xyz"}, "abcdef\u00E9xyz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(git_part_text(c.git), c.shown);
        // The new facts alone must force a rebuild, since the width and the roles stay the same
        // through the loop.
        state.frame->git = c.git;
        EXPECT_TRUE(plain(line(60)).starts_with("\u2500 " + s(c.shown) + " ")) << plain(line(60));
    }
    // The git setting off, or no repository: no git part.
    state.settings.git = state::SettingToggle::Off;
    // The facts of the last case are still in place, so it is the setting that hides them.
    EXPECT_EQ(plain(line(20)), rule(20));
    state.settings.git = state::SettingToggle::On;
    // With the setting on again, the missing repository has to hide the part by itself, although a
    // commit id is still stored.
    state.frame->git.repository = false;
    EXPECT_EQ(plain(line(20)), rule(20));
}

TEST_F(InputRuleTest, TheLineIsRebuiltOnlyWhenAnInputChanges)
{
    state.frame->goal_words = "goal: one";
    const std::string first = line(50);
    // A changed cache line is left alone while the key holds.
    state.frame->rule.line = "cached";
    // The planted word can come back only if the stored line was returned without a rebuild.
    EXPECT_EQ(line(50), "cached");
    state.frame->goal_words = "goal: two";
    EXPECT_NE(line(50).find("goal: two"), std::string::npos);
    // The colours stay as they are; the changed fingerprint alone makes the cached line stale.
    // Roles given new colours therefore need a new fingerprint too.
    roles.fingerprint = 2;
    state.frame->rule.line = "cached";
    EXPECT_NE(line(50), "cached");
    state.frame->rule.line = "cached";
    // The width is part of the key as well, so one more column is enough.
    EXPECT_NE(line(51), "cached");
}

TEST_F(InputRuleTest, OutsideTextsAreDrawnInTheirSafeForm)
{
    // The name holds a colour sequence, an operating system command ended by a bell, and the UTF-8
    // form of the one-character control U+009B, with blanks at both ends to trim.
    state.frame->peer_name = "  bob\x1b[31m\x1b]52;c;aGk=\x07\xc2\x9b  ";
    state.frame->working_dir_text = "/tmp/x\x1b]0;title\x07";
    state.frame->git = {true, "evil\x1b[2Jbranch", ""};
    const std::string text = line(100);
    // The line has escapes of its own for its roles, so the search is for the sequences brought in
    // from outside and not for the escape byte alone.
    EXPECT_EQ(text.find("\x1b]"), std::string::npos);
    EXPECT_EQ(text.find("\x1b[31m"), std::string::npos);
    EXPECT_EQ(text.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
    const std::string shown = plain(text);
    // Escape and bell are shown in caret form, two visible cells each, and the one-character
    // control becomes a replacement character.
    EXPECT_NE(shown.find("bob^[[31m^[]52;c;aGk=^G\uFFFD"), std::string::npos) << shown;
    EXPECT_NE(shown.find("/tmp/x^[]0;title^G"), std::string::npos) << shown;
    EXPECT_NE(shown.find("evil^[[2Jbranch"), std::string::npos) << shown;
    // The width holds only if the parts are measured after the replacement, since caret forms take
    // more cells than the bytes they stand for.
    EXPECT_EQ(console::styled_text_width(text), 100u);
}

TEST(InputRuleTexts, PathLastComponentAndTrimming)
{
    EXPECT_EQ(path_last_component("/a/b/c"), "c");
    // Trailing slashes are passed over; otherwise the last component would be empty.
    EXPECT_EQ(path_last_component("/a/b/c///"), "c");
    EXPECT_EQ(path_last_component("plain"), "plain");
    EXPECT_EQ(path_last_component("~"), "~");
    EXPECT_EQ(display_text_trimmed("  name \t").view(), "name");
    // Trimming alone only narrows the view, so the text is borrowed from the caller and must not
    // outlive it.
    EXPECT_TRUE(display_text_trimmed(" name ").borrowed());
    // The tab inside becomes four spaces, which needs new text, while the leading space is
    // trimmed.
    EXPECT_EQ(display_text_trimmed(" a\tb ").view(), "a    b");
}


// Branch and commit read with the real git.
TEST(GitFactsRead, BranchDetachedCommitAndNoRepository)
{
    quarnel::test::TempDir dir;
    auto run = [&](std::vector<std::string> args) {
        // The identity is passed with each command, so a commit works on a machine where git has
        // no user configured.
        std::vector<std::string> all = {"-C", dir.path().string(), "-c", "user.email=t@example.com", "-c",
                                        "user.name=t"};
        all.insert(all.end(), args.begin(), args.end());
        quarnel::test::ProgramRun r;
        r.args = all;
        const quarnel::test::ProgramOutput out = quarnel::test::run_program("/usr/bin/git", r);
        // EXPECT is needed here: ASSERT returns without a value, and this lambda returns a string.
        EXPECT_EQ(out.exit_code, 0) << out.err;
        std::string text = out.out;
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    };
    // Read before init, so this relies on the temporary folder not lying inside some other
    // checkout.
    EXPECT_FALSE(git_facts_read(dir.path()).repository);
    // The branch is named here so that the machine's default branch setting does not matter.
    run({"init", "-q", "-b", "feature-x"});
    // No commit yet: the branch, no commit id.
    app::GitFacts facts = git_facts_read(dir.path());
    EXPECT_TRUE(facts.repository);
    EXPECT_EQ(facts.branch, "feature-x");
    EXPECT_EQ(facts.commit, "");
    run({"commit", "-q", "--allow-empty", "-m", "one"});
    const std::string head = run({"rev-parse", "HEAD"});
    facts = git_facts_read(dir.path());
    EXPECT_EQ(facts.branch, "feature-x");
    EXPECT_EQ(facts.commit, head);
    // Below the top of the work tree, and through a link from outside it, the same checkout.
    std::filesystem::create_directories(dir.path() / "src" / "deep");
    quarnel::test::TempDir outside;
    std::filesystem::create_directory_symlink(dir.path() / "src", outside.path() / "into");
    for (const std::filesystem::path& below : {dir.path() / "src" / "deep", outside.path() / "into"}) {
        const app::GitFacts inner = git_facts_read(below);
        // Both folders lie below the top, so the reading has to climb to find the repository; the
        // second must do so from where the link leads.
        EXPECT_TRUE(inner.repository) << below;
        EXPECT_EQ(inner.branch, "feature-x") << below;
        EXPECT_EQ(inner.commit, head) << below;
    }
    // Inside the repository's own folder there is no work tree.
    EXPECT_FALSE(git_facts_read(dir.path() / ".git").repository);
    run({"checkout", "-q", "--detach"});
    facts = git_facts_read(dir.path());
    EXPECT_EQ(facts.branch, "");
    // Git may print more than seven digits when seven are ambiguous, but with a single commit
    // there is nothing to confuse them with.
    EXPECT_EQ(git_part_text(facts), run({"rev-parse", "--short=7", "HEAD"}));
}

// The checkout's files read in place of git: each case answers what git answers, and a case only
// git can tell (a short name shared with a tag, no repository) is left to it.
TEST(GitFactsRead, TheCheckoutsFilesTellWhatGitTells)
{
    quarnel::test::TempDir root;
    // The repository sits one level down so that a linked worktree can be placed beside it under
    // the same temporary root.
    const std::filesystem::path repo = root.path() / "repo";
    std::filesystem::create_directory(repo);
    // With ok false a failing command is an accepted answer and comes back as empty text;
    // otherwise it fails the test.
    auto git_in = [](const std::filesystem::path& dir, std::vector<std::string> args, bool ok = true) {
        std::vector<std::string> all = {"-C", dir.string(), "-c", "user.email=t@example.com", "-c", "user.name=t"};
        all.insert(all.end(), args.begin(), args.end());
        quarnel::test::ProgramRun r;
        r.args = all;
        const quarnel::test::ProgramOutput out = quarnel::test::run_program("/usr/bin/git", r);
        if (ok) {
            EXPECT_EQ(out.exit_code, 0) << out.err;
        }
        std::string text = out.exit_code == 0 ? out.out : "";
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    };
    // What git itself says, asked the way the rule's facts were always asked.
    auto git_says = [&](const std::filesystem::path& dir) {
        app::GitFacts facts;
        // Inside the git directory the command succeeds and prints false, and outside a repository
        // it fails and leaves empty text. Comparing with true covers both.
        facts.repository = git_in(dir, {"rev-parse", "--is-inside-work-tree"}, false) == "true";
        if (facts.repository) {
            // A detached head has no symbolic name, so the command fails quietly and the branch
            // stays empty. The commit is empty in the same way before the first commit.
            facts.branch = git_in(dir, {"symbolic-ref", "--short", "-q", "HEAD"}, false);
            facts.commit = git_in(dir, {"rev-parse", "--verify", "-q", "HEAD"}, false);
        }
        return facts;
    };
    // from_files says whether the files alone should give an answer. An empty optional leaves the
    // case to git, and git_facts_read has to match git either way.
    auto expect_same = [&](const std::filesystem::path& dir, bool from_files, const char* what) {
        const app::GitFacts git = git_says(dir);
        const std::optional<app::GitFacts> files = git_facts_from_files(dir);
        EXPECT_EQ(files.has_value(), from_files) << what;
        if (files) {
            EXPECT_EQ(files->repository, git.repository) << what;
            EXPECT_EQ(files->branch, git.branch) << what;
            EXPECT_EQ(files->commit, git.commit) << what;
        }
        const app::GitFacts read = git_facts_read(dir);
        EXPECT_EQ(read.repository, git.repository) << what;
        EXPECT_EQ(read.branch, git.branch) << what;
        EXPECT_EQ(read.commit, git.commit) << what;
    };
    expect_same(repo, false, "no repository");
    // From here on each step changes the repository left by the step before, so the cases cannot
    // be reordered. The slash in the name puts the loose branch file in a folder below refs/heads.
    git_in(repo, {"init", "-q", "-b", "topic/one"});
    expect_same(repo, true, "a branch with no commit yet");
    git_in(repo, {"commit", "-q", "--allow-empty", "-m", "one"});
    expect_same(repo, true, "a loose branch");
    git_in(repo, {"pack-refs", "--all"});
    // Makes sure that the loose file is gone, or the next case would test a loose branch again.
    ASSERT_FALSE(std::filesystem::exists(repo / ".git/refs/heads/topic/one"));
    expect_same(repo, true, "a packed branch");
    // In a linked worktree .git is a file that points to the main repository, where the branches
    // are kept, so the reader has to follow it.
    git_in(repo, {"worktree", "add", "-q", "-b", "side", (root.path() / "side").string()});
    std::filesystem::create_directories(root.path() / "side" / "src");
    expect_same(root.path() / "side" / "src", true, "a linked worktree");
    // This detaches the linked worktree only; the main checkout stays on its branch until its own
    // detach below.
    git_in(root.path() / "side", {"checkout", "-q", "--detach"});
    expect_same(root.path() / "side", true, "a detached linked worktree");
    git_in(repo, {"checkout", "-q", "--detach"});
    expect_same(repo, true, "a detached head");
    git_in(repo, {"checkout", "-q", "topic/one"});
    // With a tag of the same name, git's short form of the branch becomes heads/topic/one. The
    // name in HEAD alone is then not the answer, and the files must decline.
    git_in(repo, {"tag", "topic/one"});
    expect_same(repo, false, "a branch named like a tag");
    git_in(repo, {"tag", "-d", "topic/one"});
    expect_same(repo, true, "the tag gone");
    expect_same(repo / ".git", false, "inside the git directory");
    // Only the configuration changes; HEAD and the branches are as before, so a reader of the
    // files has to take the configuration into account.
    git_in(repo, {"config", "core.bare", "true"});
    expect_same(repo, false, "a repository made bare");
}

// The early reading the program starts for its folder: its own folder's first and later
// readings say what git says, and another folder is read for itself.
TEST(GitFactsRead, AnEarlyReadingAnswersOnlyItsOwnFolder)
{
    quarnel::test::TempDir early_dir;
    quarnel::test::TempDir other_dir;
    auto git_in = [](const std::filesystem::path& dir, std::vector<std::string> args) {
        std::vector<std::string> all = {"-C", dir.string(), "-c", "user.email=t@example.com", "-c", "user.name=t"};
        all.insert(all.end(), args.begin(), args.end());
        quarnel::test::ProgramRun r;
        r.args = all;
        const quarnel::test::ProgramOutput out = quarnel::test::run_program("/usr/bin/git", r);
        EXPECT_EQ(out.exit_code, 0) << out.err;
        std::string text = out.out;
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    };
    // The two repositories get different branch names, so an answer given for the wrong folder
    // shows at once.
    for (const auto& [dir, branch] : {std::pair{early_dir.path(), "early-one"}, std::pair{other_dir.path(), "other-one"}}) {
        git_in(dir, {"init", "-q", "-b", branch});
        git_in(dir, {"commit", "-q", "--allow-empty", "-m", "one"});
    }
    const std::string early_head = git_in(early_dir.path(), {"rev-parse", "HEAD"});
    // Started only after both repositories have their commit, since a reading begun earlier could
    // find a folder that is not ready. What it finds is kept outside the test's own objects,
    // shared by the whole process.
    git_facts_read_early(early_dir.path());
    // A second early start, for another folder, is not made.
    git_facts_read_early(other_dir.path());
    // Two rounds, because the first may use the early result and the second has to do without it.
    for (int reading = 0; reading < 2; ++reading) {
        const app::GitFacts facts = git_facts_read(early_dir.path());
        EXPECT_TRUE(facts.repository) << reading;
        EXPECT_EQ(facts.branch, "early-one") << reading;
        EXPECT_EQ(facts.commit, early_head) << reading;
    }
    const app::GitFacts other = git_facts_read(other_dir.path());
    EXPECT_TRUE(other.repository);
    EXPECT_EQ(other.branch, "other-one");
    EXPECT_EQ(other.commit, git_in(other_dir.path(), {"rev-parse", "HEAD"}));
    // Later readings ask git again: a branch switched since is seen.
    git_in(early_dir.path(), {"checkout", "-q", "-b", "early-two"});
    // An early result kept for good would still say early-one here.
    EXPECT_EQ(git_facts_read(early_dir.path()).branch, "early-two");
}

} // namespace
} // namespace quarnel::screen::input_rule_tests
