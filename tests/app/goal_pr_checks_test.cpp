// The verdict of a goal's pull-request checks read from the repository's last reading: each rule
// in its order with its exact text, the failed names cut at four, and the verdict line.
#include "app/goal_pr_checks.h"

#include "state/lang/lang.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::app;

namespace goal_pr_checks_test {

namespace git = tools::git;

// Builds a check from a name and a state; the remaining fields keep their defaults, so the verdict
// texts below rest on these two alone.
git::PullRequestCheck check(std::string name, git::CheckState state)
{
    git::PullRequestCheck c;
    c.name = std::move(name);
    c.state = state;
    return c;
}

// Both status() and pull_request() use this id by default, so a case that says nothing about
// commits describes a push the pull request has already seen. Its first seven digits, 0123456, are
// what the "push unseen" text shows.
const std::string HEAD = "0123456789abcdef0123456789abcdef01234567";

// By default the branch is level with its upstream. A case changes ahead, behind or oid to reach
// the rules about unpushed commits and unseen pushes.
git::StatusSnapshot status(uint32_t ahead = 0, uint32_t behind = 0, std::string oid = HEAD)
{
    git::StatusSnapshot s;
    s.head = "fix-ci";
    s.oid = std::move(oid);
    s.upstream = "origin/fix-ci";
    s.ahead = ahead;
    s.behind = behind;
    return s;
}

// The default number 12 is the one the tests ask pr_checks_verdict about, so passing 13 makes it
// another pull request. The head commit is fixed to HEAD; a case that needs a different one
// changes the field afterwards.
git::PullRequestStatus pull_request(std::vector<git::PullRequestCheck> checks, uint32_t number = 12,
                                    git::PullRequestState state = git::PullRequestState::Open)
{
    git::PullRequestStatus pr;
    pr.number = number;
    pr.state = state;
    pr.head_commit = HEAD;
    pr.checks = std::move(checks);
    return pr;
}

// One row of the table. An empty status or pr is handed over as a null pointer, which is how a
// reading says that part is absent.
struct VerdictCase {
    const char* name;
    std::optional<git::StatusSnapshot> status;
    std::optional<git::PullRequestStatus> pr;
    bool watching;
    PrChecksVerdict verdict;
    std::string text;
};

using git::CheckState;
using git::PullRequestState;

// Several rows satisfy more than one rule at once, so the table pins the order of the rules as
// well as their words. Moving a rule in pr_checks_verdict can change a verdict here even when no
// text was edited.
TEST(PrChecksVerdict, TheFirstRuleThatAppliesDecides)
{
    // The skipped check is left out of the count, so these three checks read as "2/2". A list
    // holding nothing but a skipped check counts as having no checks at all.
    const std::vector<git::PullRequestCheck> passing = {check("build", CheckState::Passed),
                                                        check("lint", CheckState::Passed),
                                                        check("docs", CheckState::Skipped)};
    // A pull request whose head differs from the local oid. With the branch level this means the
    // push is unseen; with the branch three commits behind, the difference is expected and the
    // checks decide.
    git::PullRequestStatus moved = pull_request(passing);
    moved.head_commit = "ffffffffffffffffffffffffffffffffffffffff";
    // Rows where rules compete: a pending check beside a failed one gives Waiting, so failures are
    // reported once nothing runs. One unpushed commit gives Failing although the checks passed,
    // since they ran on older code. A merged pull request ends the wait even with no status, while
    // an open one with no status waits. With five failures of six the count stays 5 and the names
    // stop after the fourth, "a, b, c, d".
    const std::vector<VerdictCase> cases = {
        {"all passed", status(), pull_request(passing), false, PrChecksVerdict::Passed,
         "every check of #12 passed: 2/2"},
        {"one failed", status(), pull_request({check("build", CheckState::Passed), check("test", CheckState::Failed)}),
         false, PrChecksVerdict::Failing, "1 of 2 checks of #12 failed: test"},
        {"five failed name four",
         status(),
         pull_request({check("a", CheckState::Failed), check("b", CheckState::Failed), check("ok", CheckState::Passed),
                       check("c", CheckState::Failed), check("d", CheckState::Failed), check("e", CheckState::Failed)}),
         false, PrChecksVerdict::Failing, "5 of 6 checks of #12 failed: a, b, c, d"},
        {"one pending", status(), pull_request({check("build", CheckState::Pending), check("t", CheckState::Failed)}),
         false, PrChecksVerdict::Waiting, "1 check of #12 runs"},
        {"two pending", status(), pull_request({check("a", CheckState::Pending), check("b", CheckState::Pending)}),
         false, PrChecksVerdict::Waiting, "2 checks of #12 run"},
        {"none while watching", status(), pull_request({}), true, PrChecksVerdict::Waiting,
         "no check of #12 has reported yet"},
        {"none, not watching", status(), pull_request({check("docs", CheckState::Skipped)}), false,
         PrChecksVerdict::Ended, "pull request #12 has no checks: nothing to wait for"},
        {"no pull request (gh failed or none)", status(), std::nullopt, false, PrChecksVerdict::Ended,
         "pull request #12 is not the branch's open one any more"},
        {"another pull request", status(), pull_request(passing, 13), false, PrChecksVerdict::Ended,
         "pull request #12 is not the branch's open one any more"},
        {"draft", status(), pull_request(passing, 12, PullRequestState::Draft), false, PrChecksVerdict::Ended,
         "#12 is draft"},
        {"closed", status(), pull_request(passing, 12, PullRequestState::Closed), false, PrChecksVerdict::Ended,
         "#12 is closed"},
        {"merged", std::nullopt, pull_request(passing, 12, PullRequestState::Merged), false, PrChecksVerdict::Ended,
         "#12 is merged"},
        {"status not read", std::nullopt, pull_request(passing), false, PrChecksVerdict::Waiting,
         "the repository's status is being read"},
        {"one unpushed", status(1), pull_request(passing), false, PrChecksVerdict::Failing,
         "1 commit of fix-ci is not pushed: the checks run on what is pushed"},
        {"two unpushed", status(2), pull_request(passing), false, PrChecksVerdict::Failing,
         "2 commits of fix-ci are not pushed: the checks run on what is pushed"},
        {"push unseen while watching", status(), moved, true, PrChecksVerdict::Waiting,
         "GitHub has not seen the push to #12 yet"},
        {"push unseen", status(), moved, false, PrChecksVerdict::Ended,
         "GitHub has not seen the push of 0123456 yet: /goal resume looks again"},
        {"push unseen, short id", status(0, 0, "abc"), moved, false, PrChecksVerdict::Ended,
         "GitHub has not seen the push of abc yet: /goal resume looks again"},
        {"behind the upstream: the checks decide", status(0, 3), moved, false, PrChecksVerdict::Passed,
         "every check of #12 passed: 2/2"},
    };
    for (const VerdictCase& c : cases) {
        PrChecksReading reading;
        // The reading holds pointers into the row, not copies, so the row has to outlive the call;
        // here both last for the loop's pass.
        reading.status = c.status ? &*c.status : nullptr;
        reading.pull_request = c.pr ? &*c.pr : nullptr;
        reading.watching = c.watching;
        // Verdict and text are compared together, and the row's name is printed on a mismatch
        // because all rows share this line.
        EXPECT_EQ(pr_checks_verdict(reading, 12), (PrChecksResult{c.verdict, c.text})) << c.name;
    }
}

TEST(PrChecksVerdict, TheRefreshingFlagWaitsAsTheWatchDoes)
{
    const git::StatusSnapshot s = status();
    const git::PullRequestStatus pr = pull_request({});
    // Watching is false and the last flag, refreshing, is true. Without it, an empty check list
    // would end the wait, as the "none, not watching" row shows; with it, the answer is Waiting.
    PrChecksReading reading{&s, &pr, false, true};
    EXPECT_EQ(pr_checks_verdict(reading, 12).verdict, PrChecksVerdict::Waiting);
}

TEST(PrChecksVerdict, TheVerdictLineIsDisplaySafeAndRussianHasItsTwin)
{
    EXPECT_EQ(checks_verdict_line(true, "every check of #12 passed: 2/2"),
              "\xE2\x88\x9A checks \xC2\xB7 every check of #12 passed: 2/2");
    // The raw escape byte in the check's name comes out as the two characters "^[", so "\x1b[2J"
    // is shown as "^[[2J" and cannot clear the screen.
    EXPECT_EQ(checks_verdict_line(false, "1 of 1 checks of #3 failed: t\x1b[2J"),
              "\xC3\x97 checks \xC2\xB7 1 of 1 checks of #3 failed: t^[[2J");
    // The language is shared by the whole process, so it is remembered here and put back before
    // the comparisons; otherwise later tests would read Russian texts.
    const state::UiLanguage before = state::ui_language();
    state::set_ui_language(state::UiLanguage::Russian);
    const std::string line = checks_verdict_line(true, "x");
    const git::StatusSnapshot s = status();
    const git::PullRequestStatus pr = pull_request({check("b", CheckState::Passed)});
    // The verdict text is built while Russian is set and kept as a string, so restoring the
    // language does not alter it.
    const PrChecksResult passed = pr_checks_verdict({&s, &pr, false, false}, 12);
    state::set_ui_language(before);
    EXPECT_EQ(line, "\xE2\x88\x9A \xD0\xBF\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB5\xD1\x80\xD0\xBA\xD0\xB8 \xC2\xB7 x");
    EXPECT_EQ(passed.text, "\xD0\xB2\xD1\x81\xD0\xB5 \xD0\xBF\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB5\xD1\x80\xD0\xBA\xD0\xB8 #12 "
                           "\xD0\xBF\xD1\x80\xD0\xBE\xD0\xB9\xD0\xB4\xD0\xB5\xD0\xBD\xD1\x8B: 1/1");
}

} // namespace goal_pr_checks_test
