// The repository window's rows: the work tree by section, the log, the pull request with its
// review state, checks and threads, and the selection kept on a row that can be chosen.
#include "app/git_window.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quarnel::app {
namespace {

using tools::git::EntryKind;
using tools::git::StatusEntry;
using tools::git::StatusSnapshot;

// Only the texts are compared; roles and the selection need checks of their own.
std::vector<std::string> gw_texts(const GitWindow& window)
{
    std::vector<std::string> out;
    for (const GitRow& row : window.rows)
        out.push_back(row.text);
    return out;
}

GitWindow gw_open_window(GitWindowMode mode = GitWindowMode::Status)
{
    GitWindow window;
    window.mode = mode;
    window.page = 20;
    return window;
}

// The entries arrive as untracked, changed, staged, and the rows must come out as staged, changed,
// untracked, with the log last. Each heading carries the number of its files.
TEST(GitWindow, StatusListsOnlyTheSectionsThatHaveFilesThenTheLog)
{
    GitWindow window = gw_open_window();
    StatusSnapshot status;
    status.head = "main";
    status.upstream = "origin/main";
    status.behind = 3;
    // The first letter is the staged side and the second the work tree, with a dot for no change:
    // '.', 'D' lands under Changed, and 'R', '.' under Staged, where the old and the new path are
    // both shown.
    status.entries = {StatusEntry{"new.txt", "", EntryKind::Untracked, '?', '?'},
                      StatusEntry{"gone.txt", "", EntryKind::Changed, '.', 'D'},
                      StatusEntry{"b.txt", "a.txt", EntryKind::Changed, 'R', '.'}};
    // Commit titles are outside text. The escape byte becomes ^[ and the bell byte ^G, so the
    // title cannot steer the terminal.
    window.log = {{"abc1234", "T", "2 days ago", "fix \x1b]0;x\x07 title"}};
    git_window_rebuild_rows(window, &status, nullptr);
    EXPECT_EQ(window.title, "git \u00B7 main");
    EXPECT_EQ(window.header, "\u2193" "3 origin/main");
    EXPECT_EQ(gw_texts(window),
              (std::vector<std::string>{"Staged \u00B7 1", "R a.txt \u2192 b.txt", "Changed \u00B7 1", "D gone.txt",
                                        "Untracked \u00B7 1", "? new.txt", "Log",
                                        "abc1234 fix ^[]0;x^G title \u00B7 T, 2 days ago"}));
    // Row 3 is the deleted file: the Staged heading, its file and the Changed heading come before
    // it.
    EXPECT_EQ(window.rows[3].role, 9);
    // The selection leaves the heading for the first file.
    EXPECT_EQ(window.selection, 1u);
}

TEST(GitWindow, CleanTreeAndDetachedHead)
{
    GitWindow window = gw_open_window();
    StatusSnapshot status;
    // With head left empty the title falls back to the first seven characters of the commit, and
    // without an upstream the header stays empty.
    status.oid = "0123456789abcdef";
    git_window_rebuild_rows(window, &status, nullptr);
    EXPECT_EQ(window.title, "git \u00B7 a detached HEAD at 0123456");
    EXPECT_EQ(window.header, "");
    EXPECT_EQ(gw_texts(window), (std::vector<std::string>{"nothing to commit: the tree is clean"}));
    // The only row is a message, so there is no file to move to and the selection stays at 0.
    EXPECT_EQ(window.selection, 0u);
}

TEST(GitWindow, PullRequestShowsReviewChecksAndThreadsWithOutsideTextMadeSafe)
{
    GitWindow window = gw_open_window(GitWindowMode::PullRequest);
    tools::git::PullRequestStatus pr;
    pr.number = 7;
    pr.title = "Add \x1b[2Jthings";
    pr.author = "ann";
    pr.base_branch = "main";
    pr.head_branch = "feat";
    pr.additions = 12;
    pr.deletions = 3;
    pr.changed_files = 1;
    pr.review_decision = tools::git::ReviewDecision::ReviewRequired;
    pr.mergeable = "MERGEABLE";
    // The 65 seconds are shown as 1m 05s. The skipped check gets a row but is left out of the
    // count, which makes the heading 0/1 and not 0/2.
    pr.checks = {{"build", "", "", 0, 0, 65, tools::git::CheckState::Failed},
                 {"lint", "", "", 0, 0, 0, tools::git::CheckState::Skipped}};
    tools::git::ReviewThread thread;
    thread.path = "a.cc";
    // A thread's row shows only the first line of the comment, so the text is cut at the line
    // break and "more" does not appear.
    thread.comments = {{"bob", "why?\r\nmore"}};
    pr.review_threads = {thread};
    // The pull request view needs no status, so null is a valid argument here.
    git_window_rebuild_rows(window, nullptr, &pr);
    EXPECT_EQ(window.title, "pull request");
    EXPECT_EQ(window.header, "#7");
    EXPECT_EQ(gw_texts(window),
              (std::vector<std::string>{"#7 Add ^[[2Jthings", "open \u00B7 ann \u00B7 main \u2190 feat \u00B7 +12 \u22123 in 1 files",
                                        "review required \u00B7 mergeable", "Checks \u00B7 0/1 passed, 1 failed",
                                        "\u2717 build \u00B7 1m 05s", "\u2013 lint", "Threads \u00B7 1 open of 1",
                                        "\u22A0 a.cc  bob: why?"}));
}

// The reasons have an order. A missing gh outranks everything; next, a chosen number speaks only
// of its own look-up; for the branch, a stored failure comes before the plain answer that there is
// none. An empty upstream means the branch was never pushed, so there is nothing to look for.
TEST(GitWindow, PullRequestViewWithoutOneSaysWhy)
{
    struct Case {
        bool gh_missing;
        bool read;
        std::string upstream;
        // With 1, gh_message is ignored: HTTP 502 from the branch's look-up still leaves #12 as
        // being looked up, and only chosen_message can replace that line.
        uint32_t pr_choice; // 1: number 12 chosen
        std::optional<std::string> gh_message;
        std::optional<std::string> chosen_message;
        std::string text;
    };
    const Case cases[] = {
        {true, true, "origin/x", 0, {}, {}, "gh is not on PATH: GitHub's CLI (and `gh auth login`) shows pull requests here"},
        {false, false, "origin/x", 0, {}, {}, "looking for the branch's pull request\u2026"},
        {false, true, "origin/x", 0, {}, {}, "the branch has no open pull request"},
        {false, true, "", 0, {}, {}, "the branch is not pushed: there is no pull request to look for"},
        {false, true, "origin/x", 0, "HTTP 502", {}, "gh: HTTP 502"},
        {false, true, "origin/x", 1, {}, {}, "looking up pull request #12\u2026"},
        {false, true, "", 1, "HTTP 502", {}, "looking up pull request #12\u2026"}, // the branch's failure is not #12's
        {false, true, "origin/x", 1, {}, "Could not resolve", "gh: Could not resolve"},
        {true, true, "origin/x", 1, {}, {}, "gh is not on PATH: GitHub's CLI (and `gh auth login`) shows pull requests here"},
    };
    for (const Case& c : cases) {
        GitWindow window = gw_open_window(GitWindowMode::PullRequest);
        window.gh_missing = c.gh_missing;
        window.pr_read = c.read;
        window.pr_choice = c.pr_choice;
        window.pr_number = c.pr_choice == 1 ? 12 : 0;
        window.gh_message = c.gh_message;
        window.chosen_message = c.chosen_message;
        StatusSnapshot status;
        status.head = "x";
        status.upstream = c.upstream;
        // The null pull request is what makes the view explain itself in a single row.
        git_window_rebuild_rows(window, &status, nullptr);
        EXPECT_EQ(gw_texts(window), std::vector<std::string>{c.text});
        EXPECT_EQ(window.header, "");
    }
}

} // namespace
} // namespace quarnel::app
