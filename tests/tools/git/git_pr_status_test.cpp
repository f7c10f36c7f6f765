// The pull-request query's arguments and the decoding of gh's GraphQL answers: states, check and
// thread order, clamping, merge methods, errors and broken answers.
#include "tools/git/pr_status.h"

#include <gtest/gtest.h>

namespace quarnel::tools::git {
namespace {

// The reference points into the answer, so the answer must outlive it. A temporary is fine within
// one full expression; a reference kept longer needs a named answer. After a failed check the
// static empty status keeps the reference valid.
const PullRequestStatus& pr_of(const PrAnswer& answer)
{
    static const PullRequestStatus none;
    const PullRequestStatus* pr = std::get_if<PullRequestStatus>(&answer);
    EXPECT_TRUE(pr);
    return pr ? *pr : none;
}

// A wrong kind of answer is reported here and gives an empty text, so the caller's comparison
// fails too instead of reading through null.
std::string failure_of(const PrAnswer& answer)
{
    const PrAnswerFailure* failure = std::get_if<PrAnswerFailure>(&answer);
    EXPECT_TRUE(failure);
    return failure ? failure->text : std::string();
}

// Builds the branch query's answer around one pull request. The extra repository fields go in
// front of "pullRequests", so a non-empty repo_extra must end with a comma. An empty pr gives an
// empty node list.
std::string wrap(const std::string& pr, const std::string& repo_extra = "")
{
    return R"({"data":{"repository":{)" + repo_extra + R"("pullRequests":{"nodes":[)" + pr + "]}}}}";
}

TEST(GitPrQuery, ArgumentsForBranchAndNumber)
{
    const std::vector<std::string> by_branch = gh_pr_query_args(PrByBranch{"feature/x"});
    // Stops the test on a wrong count, since the lines below index up to element 9.
    ASSERT_EQ(by_branch.size(), 10u);
    // gh fills {owner} and {repo} in for -F fields. The branch goes with -f, which sends it as
    // plain text, so a branch called "123" or "true" stays a string.
    EXPECT_EQ(std::vector<std::string>(by_branch.begin(), by_branch.begin() + 9),
              (std::vector<std::string>{"api", "graphql", "-F", "owner={owner}", "-F", "repo={repo}", "-f",
                                        "branch=feature/x", "-f"}));
    EXPECT_TRUE(by_branch[9].starts_with("query=query($owner:String!,$repo:String!,$branch:String!)"));
    EXPECT_TRUE(by_branch[9].ends_with("nodes{author{login} body diffHunk}}}}}"));
    const std::vector<std::string> by_number = gh_pr_query_args(PrByNumber{42});
    // The number goes with -F, which turns 42 into a JSON integer as the query's Int variable
    // needs; -f would send the string "42".
    EXPECT_EQ(by_number[6], "-F");
    EXPECT_EQ(by_number[7], "number=42");
    EXPECT_NE(by_number[9].find("pullRequest(number:$number){...P}}}fragment P on PullRequest{"), std::string::npos);
}

TEST(GitPrAnswer, AFullPullRequest)
{
    // One answer packs the edge cases together: a negative number, a count above 32 bits, null in
    // place of a count, checks in mixed order with a null among them, and a thread without a
    // current line.
    const std::string pr = R"({"number":-5,"title":"T\u00e9","state":"OPEN","isDraft":true,"url":"https://x/1",
        "headRefName":"topic","headRefOid":"abc","baseRefName":"main","additions":99999999999,"deletions":3,
        "changedFiles":null,"mergeable":"MERGEABLE","reviewDecision":"CHANGES_REQUESTED","author":{"login":"ann"},
        "body":"b","commits":{"nodes":[{"commit":{"statusCheckRollup":{"contexts":{"nodes":[
          {"__typename":"CheckRun","name":"pass","status":"COMPLETED","conclusion":"SUCCESS"},
          {"__typename":"CheckRun","name":"fail1","status":"COMPLETED","conclusion":"FAILURE","databaseId":7,
           "startedAt":"2024-01-15T10:00:00Z","completedAt":"2024-01-15T10:01:30Z",
           "checkSuite":{"workflowRun":{"databaseId":70,"workflow":{"name":"CI"}}},"detailsUrl":"https://d"},
          {"__typename":"CheckRun","name":"run","status":"IN_PROGRESS","conclusion":null,"startedAt":"2024-01-15T10:00:00Z"},
          {"__typename":"StatusContext","context":"fail2","state":"ERROR","targetUrl":"https://t"},
          {"__typename":"CheckRun","name":"skip","conclusion":"STALE"},
          {"__typename":"CheckRun","name":"neutral","conclusion":"NEUTRAL"},
          {"__typename":"CheckRun","name":"odd","status":"QUEUED","conclusion":"FAILURE"},
          null]}}}}]},
        "reviewThreads":{"totalCount":2,"nodes":[
          {"id":"R1","isResolved":true,"path":"a.rs","line":4,"comments":{"totalCount":1,"nodes":[{"author":{"login":"bo"},"body":"x","diffHunk":"@@ 1"}]}},
          {"id":"R2","isResolved":false,"path":"b.rs","line":null,"originalLine":12,"comments":{"totalCount":11,"nodes":[
             {"author":null,"body":"first","diffHunk":""},{"author":{"login":"cy"},"body":"second","diffHunk":"@@ 2"}]}}]}})";
    const PrAnswer answer = pr_answer_decode(
        wrap(pr, R"("mergeCommitAllowed":false,"squashMergeAllowed":true,"rebaseMergeAllowed":true,"viewerDefaultMergeMethod":"REBASE",)"));
    const PullRequestStatus& s = pr_of(answer);
    // The -5 is clamped to 0, not wrapped round to a large unsigned number.
    EXPECT_EQ(s.number, 0u);
    EXPECT_EQ(s.title, "Té");
    // OPEN together with isDraft makes Draft.
    EXPECT_EQ(s.state, PullRequestState::Draft);
    // 99999999999 is above 4294967295 and is held at that limit.
    EXPECT_EQ(s.additions, UINT32_MAX);
    EXPECT_EQ(s.changed_files, 0u);
    EXPECT_EQ(s.author, "ann");
    EXPECT_EQ(s.review_decision, ReviewDecision::ChangesRequested);
    std::vector<std::string> names;
    for (const PullRequestCheck& check : s.checks)
        names.push_back(check.name);
    // Failed checks lead, then the unfinished ones, then pass, neutral and skip. Within the first
    // two groups the answer's order stays: fail1 before fail2, run before odd. The check "odd"
    // counts as unfinished, because its status QUEUED outweighs the conclusion FAILURE. The null
    // node is kept as a check with an empty name.
    EXPECT_EQ(names, (std::vector<std::string>{"fail1", "fail2", "run", "odd", "", "pass", "neutral", "skip"}));
    // 7 is the check's own databaseId and 70 the workflow run's. The duration is in seconds:
    // 10:00:00 to 10:01:30 gives 90.
    EXPECT_EQ(s.checks[0], (PullRequestCheck{"fail1", "CI", "https://d", 7, 70, 90, CheckState::Failed}));
    EXPECT_EQ(s.checks[2].duration, 0u); // no completedAt
    ASSERT_EQ(s.review_threads.size(), 2u);
    EXPECT_EQ(s.review_threads[0].id, "R2"); // unresolved first
    // The thread's line is null, so originalLine, 12, takes its place.
    EXPECT_EQ(s.review_threads[0].line, 12u);
    // The first comment's diffHunk is empty, so the hunk comes from the second.
    EXPECT_EQ(s.review_threads[0].hunk, "@@ 2");
    // The count is the answer's totalCount, although only two comments came with it.
    EXPECT_EQ(s.review_threads[0].comment_count, 11u);
    EXPECT_EQ(s.review_threads[0].comments[1], (ReviewComment{"cy", "second"}));
    // The viewer's default method comes first, then the other allowed one. Merge is missing
    // because its flag is false.
    EXPECT_EQ(s.merge_methods, (std::vector<MergeMethod>{MergeMethod::Rebase, MergeMethod::Squash}));
}

TEST(GitPrAnswer, StatesAndMergeMethods)
{
    // isDraft matters for an open pull request only: a merged one stays Merged.
    EXPECT_EQ(pr_of(pr_answer_decode(wrap(R"({"state":"MERGED","isDraft":true})"))).state, PullRequestState::Merged);
    EXPECT_EQ(pr_of(pr_answer_decode(wrap(R"({"state":"CLOSED"})"))).state, PullRequestState::Closed);
    // The default SQUASH is not added on its own. Its allow flag is absent, so only Merge is
    // listed.
    EXPECT_EQ(pr_of(pr_answer_decode(wrap(R"({"state":"OPEN"})", R"("mergeCommitAllowed":true,"viewerDefaultMergeMethod":"SQUASH",)")))
                  .merge_methods,
              (std::vector<MergeMethod>{MergeMethod::Merge}));
    // The number query's answer, the flags after the pull request.
    const PrAnswer by_number = pr_answer_decode(
        R"({"data":{"repository":{"pullRequest":{"number":3},"squashMergeAllowed":true}}})");
    EXPECT_EQ(pr_of(by_number).number, 3u);
    EXPECT_EQ(pr_of(by_number).merge_methods, (std::vector<MergeMethod>{MergeMethod::Squash}));
}

TEST(GitPrAnswer, NothingErrorsAndBrokenText)
{
    // A bare null and an empty node list both mean that there is no pull request, which is not a
    // failure.
    EXPECT_TRUE(std::holds_alternative<NoPullRequest>(pr_answer_decode("null")));
    EXPECT_TRUE(std::holds_alternative<NoPullRequest>(pr_answer_decode(wrap(""))));
    const std::string errors = R"({"data":null,"errors":[{"message":"no repo"},{"message":"no access","type":"X"}]})";
    // The messages are joined with "; " and other fields such as "type" are passed over.
    EXPECT_EQ(failure_of(pr_answer_decode(errors)), "no repo; no access");
    // Errors beside a usable pull request do not make the answer a failure, even though they stand
    // before the data in the text.
    EXPECT_EQ(pr_of(pr_answer_decode(R"({"errors":[{"message":"partial"}],"data":{"repository":{"pullRequest":{"number":1}}}})")).number, 1u);
    EXPECT_EQ(failure_of(pr_answer_decode("")), "GitHub's answer is not JSON at byte 0");
    // The offset counts from 0. The text up to and including "number": takes 9 + 14 + 16 + 9 + 10
    // = 58 bytes, so byte 58 is the opening quote of "x".
    EXPECT_EQ(failure_of(pr_answer_decode(R"({"data":{"repository":{"pullRequests":{"nodes":[{"number":"x"}]}}}})")),
              "GitHub's answer is not JSON at byte 58"); // where the string stands in for a number
    // A pull request read whole stands though the text breaks off after it.
    EXPECT_EQ(pr_of(pr_answer_decode(R"({"data":{"repository":{"pullRequests":{"nodes":[{"number":8},)")).number, 8u);
}

} // namespace
} // namespace quarnel::tools::git
