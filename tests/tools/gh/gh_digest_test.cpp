/*
 * Runs the gh digest tool against a fake `gh`, a bash script that the fixture puts first on PATH.
 * A test stores answers in files keyed by the first two words of the command line, such as
 * `run-list`, then runs a request and compares the returned text, exit status and flags. The
 * script also logs its arguments, so a test can prove which commands ran, in which order, or that
 * none did. The tests at the end call the parsing and quoting functions directly, without a
 * process.
 */
#include "tools/gh/gh_digest.h"

#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace quarnel::tools {
namespace {

namespace fs = std::filesystem;

// Recorded answers of gh, written for these tests.
constexpr std::string_view GH_RUN_LIST_FIXTURE = R"([
  {"conclusion":"success","createdAt":"2026-12-01T10:00:00Z","databaseId":1001,"headBranch":"main","status":"completed","url":"https://github.com/o/r/actions/runs/1001","workflowName":"CI"},
  {"conclusion":"","createdAt":"2026-12-01T11:00:00Z","databaseId":1002,"headBranch":"feat/x","status":"in_progress","url":"https://github.com/o/r/actions/runs/1002","workflowName":"Lint \"fast\""},
  {"conclusion":"failure","createdAt":"2026-12-01T12:00:00Z","databaseId":1003,"headBranch":"main","status":"completed","url":"https://github.com/o/r/actions/runs/1003","workflowName":"CI"},
  {"conclusion":"cancelled","databaseId":1004,"headBranch":"main","status":"completed","url":"u","workflowName":"CI"}
])";

// A single successful run, so the search for a failed run comes back empty and no log is fetched.
constexpr std::string_view GH_ALL_GREEN_FIXTURE =
    R"([{"conclusion":"success","databaseId":1,"headBranch":"main","status":"completed","url":"u","workflowName":"CI"}])";

// A line holds job, step and a timestamped message, split by tabs. Of the seven messages the
// digest keeps four: the two test results, the empty one and `failures:`. The colour codes around
// FAILED are there to be stripped.
constexpr std::string_view GH_FAILED_LOG_FIXTURE =
    "build\tSet up job\t2026-12-01T12:00:01.0000000Z Current runner version: '2.300.0'\n"
    "build\tRun tests\t2026-12-01T12:00:02.0000000Z running 3 tests\n"
    "build\tRun tests\t2026-12-01T12:00:03.0000000Z test parse ... ok\n"
    "build\tRun tests\t2026-12-01T12:00:04.0000000Z test lex ... \x1b[31mFAILED\x1b[0m\n"
    "build\tRun tests\t2026-12-01T12:00:05.0000000Z \n"
    "build\tRun tests\t2026-12-01T12:00:06.0000000Z failures:\n"
    "build\tRun tests\t2026-12-01T12:00:07.0000000Z end\n";

// A pull request with 15 failing checks, a stale check with a status (pending) and one without
// (not counted), and seven review notes over two arrays.
std::string gh_pr_fixture()
{
    // Each piece but the last ends in a comma, so the loop's entries and the fixed ones join into
    // one valid JSON array.
    std::string checks;
    // Fifteen is more than the twelve failed names a summary prints, so the cut-off shows.
    for (int i = 1; i <= 15; ++i)
        checks += R"({"__typename":"CheckRun","name":"job )" + std::to_string(i) + R"(","conclusion":"FAILURE","status":"COMPLETED"},)";
    // ok, ci/legacy and skip make the 3 passed; stale, queued and ext make the 3 pending. The mix
    // covers both shapes of a check, conclusion with status or a lone state, and both letter
    // cases.
    checks += R"({"name":"ok","conclusion":"SUCCESS","status":"COMPLETED"},)"
              R"({"context":"ci/legacy","state":"success"},)"
              R"({"name":"skip","conclusion":"skipped","status":"COMPLETED"},)"
              R"({"name":"stale","conclusion":"STALE","status":"COMPLETED"},)"
              R"({"name":"stale-quiet","conclusion":"STALE","status":""},)"
              R"({"name":"queued","conclusion":"","status":"QUEUED"},)"
              R"({"context":"ext","state":"PENDING"})";
    // The blank comment gives no note, which leaves two from the comments and five from the
    // reviews. The first comment starts with empty lines and has a second line, so its note must
    // be the first line with text, trimmed. The `extra` key is unknown to the summary and its
    // nested value has to be skipped.
    return R"({"baseRefName":"main","comments":[{"body":"\n\n  first comment line  \nsecond"},{"body":"   "},{"body":"c2"}],)"
           R"("headRefName":"feat/parser","isDraft":true,"mergeable":"CONFLICTING","number":42,)"
           R"("reviewDecision":"CHANGES_REQUESTED","reviews":[{"body":"r1","author":{"login":"x"}},{"body":"r2"},{"body":"r3"},{"body":"r4"},{"body":"r5"}],)"
           R"("state":"OPEN","statusCheckRollup":[)" +
           checks + R"(],"title":"Parser: faster \u00e9 path","url":"https://github.com/o/r/pull/42","extra":{"a":[1,2]}})";
}

// Gives each test three temporary folders: one for the script, one for its answers and logs, one
// as the working directory of the tool. PATH and FAKE_GH_DIR belong to the whole process, so these
// tests cannot run side by side on threads.
class GhDigestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* path = std::getenv("PATH");
        // Copied into a string before setenv runs, since setenv may invalidate the pointer that
        // getenv returned.
        m_saved_path = path ? path : "";
        fs::create_directories(m_bin.path());
        const fs::path gh = m_bin / "gh";
        // The script logs its arguments before it sleeps, so a call that is later killed still
        // shows up in `calls`. That file grows by one line per call, while `env` holds just the
        // latest call. A missing .exit file means status 0. The temporary stream closes at the end
        // of this statement; a script still open for writing could not be executed.
        std::ofstream(gh) << "#!/bin/bash\n"
                             "printf '%s\\n' \"$*\" >> \"$FAKE_GH_DIR/calls\"\n"
                             "printf '%s %s %s\\n' \"$GH_NO_UPDATE_NOTIFIER\" \"$NO_COLOR\" \"$PWD\" > \"$FAKE_GH_DIR/env\"\n"
                             "key=\"$1-$2\"\n"
                             "[ -f \"$FAKE_GH_DIR/$key.sleep\" ] && sleep \"$(cat \"$FAKE_GH_DIR/$key.sleep\")\"\n"
                             "[ -f \"$FAKE_GH_DIR/$key.out\" ] && cat \"$FAKE_GH_DIR/$key.out\"\n"
                             "[ -f \"$FAKE_GH_DIR/$key.err\" ] && cat \"$FAKE_GH_DIR/$key.err\" >&2\n"
                             "exit \"$(cat \"$FAKE_GH_DIR/$key.exit\" 2>/dev/null || echo 0)\"\n";
        // A file made by ofstream has no execute permission, and without it the script could not
        // be started from PATH.
        fs::permissions(gh, fs::perms::owner_all);
        ::setenv("PATH", (m_bin.path().string() + ":/usr/bin:/bin").c_str(), 1);
        ::setenv("FAKE_GH_DIR", m_answers.path().c_str(), 1);
    }
    void TearDown() override
    {
        ::setenv("PATH", m_saved_path.c_str(), 1);
        ::unsetenv("FAKE_GH_DIR");
    }

    // What the fake gh answers for `gh {first} {second} ...`.
    void answer(const std::string& key, std::string_view out, int exit_code = 0, std::string_view err = {})
    {
        std::ofstream(m_answers / (key + ".out"), std::ios::binary) << out;
        std::ofstream(m_answers / (key + ".exit")) << exit_code;
        // An empty `err` leaves an earlier .err file in place, so tests that answer the same key
        // twice put the failing answer last.
        if (!err.empty())
            std::ofstream(m_answers / (key + ".err"), std::ios::binary) << err;
    }
    // One line per call since the file was last removed, with the arguments joined by single
    // spaces.
    std::string calls() const { return quarnel::test::read_file(m_answers / "calls"); }

    // The default ceiling of 0 leaves the text uncut; CeilingCutsAtACharacterBoundary passes a
    // real one.
    Result<ProgramOutput> run(GhRequest request, uint64_t ceiling = 0, CancelFlag cancel = nullptr)
    {
        return gh_tool_run(m_work.path(), request, ceiling, cancel);
    }
    // Sets the operation alone; the optional fields stay unset until a test fills them in.
    static GhRequest request(uint8_t op)
    {
        GhRequest r;
        r.op = op;
        return r;
    }

    quarnel::test::TempDir m_bin;
    quarnel::test::TempDir m_answers;
    quarnel::test::TempDir m_work;
    // TearDown puts this value back, also after MissingGhIsAnError has replaced PATH a second
    // time.
    std::string m_saved_path;
};

TEST_F(GhDigestTest, CiStatusListsRuns)
{
    answer("run-list", GH_RUN_LIST_FIXTURE);
    const Result<ProgramOutput> out = run(request(GH_OP_CI_STATUS));
    ASSERT_TRUE(out) << out.error().message();
    // Run 1002 has an empty conclusion, so its status stands in the brackets instead. Run 1004 has
    // no createdAt and is listed all the same, as the text does not use that field.
    EXPECT_EQ(out->text, "#1001  CI  [success]  main  https://github.com/o/r/actions/runs/1001\n"
                         "#1002  Lint \"fast\"  [in_progress]  feat/x  https://github.com/o/r/actions/runs/1002\n"
                         "#1003  CI  [failure]  main  https://github.com/o/r/actions/runs/1003\n"
                         "#1004  CI  [cancelled]  main  u\n");
    EXPECT_EQ(out->exit_status, 0);
    EXPECT_FALSE(out->clipped || out->timed_out || out->cancelled);
    EXPECT_EQ(calls(), "run list --json databaseId,workflowName,headBranch,status,conclusion,createdAt,url -L 5\n");
    // The tool has to set both variables to 1 and start gh in the directory it was given.
    EXPECT_EQ(quarnel::test::read_file(m_answers / "env"), "1 1 " + m_work.path().string() + "\n");
}

TEST_F(GhDigestTest, CiStatusListLength)
{
    answer("run-list", "[]");
    // An absent limit becomes 5, 0 is raised to 1, 7 passes unchanged and 100 is lowered to 30.
    for (auto [limit, expected] : {std::pair<std::optional<uint64_t>, const char*>{std::nullopt, "5"},
                                   {0, "1"}, {7, "7"}, {100, "30"}}) {
        // Drops the previous round's line, so the ending checked below must come from this round.
        // In the first round there is no file and fs::remove just returns false.
        fs::remove(m_answers / "calls");
        GhRequest r = request(GH_OP_CI_STATUS);
        r.limit = limit;
        const Result<ProgramOutput> out = run(r);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->text, "no workflow runs found");
        EXPECT_TRUE(calls().ends_with(std::string(" -L ") + expected + "\n")) << calls();
    }
}

TEST_F(GhDigestTest, CiStatusBranchRepoAndRawAnswers)
{
    // An answer that is not JSON is passed on as text. The byte 0xff is not valid UTF-8 and comes
    // out as U+FFFD, the three bytes EF BF BD.
    answer("run-list", "HTTP 404: Not Found \xff");
    GhRequest r = request(GH_OP_CI_STATUS);
    // The outer spaces of branch and repo are trimmed before the check, and a branch may hold
    // characters beyond ASCII.
    r.branch = " feat/é ";
    r.repo = " a.b_c-d/e.f ";
    const Result<ProgramOutput> raw = run(r);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->text, "HTTP 404: Not Found \xEF\xBF\xBD");
    EXPECT_TRUE(calls().ends_with("-L 5 --branch feat/é -R a.b_c-d/e.f\n")) << calls();

    // For ci_status a failing gh is still a result, not an error: the caller gets gh's exit status
    // and what it wrote to stderr.
    answer("run-list", "", 1, "To get started with GitHub CLI, please run:  gh auth login\n");
    const Result<ProgramOutput> failed = run(request(GH_OP_CI_STATUS));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->exit_status, 1);
    EXPECT_EQ(failed->text, "To get started with GitHub CLI, please run:  gh auth login\n");
}

TEST_F(GhDigestTest, ArgumentRefusalsRunNothing)
{
    // A null entry leaves that field unset. A repo without any slash gets a message of its own,
    // while one with a slash but a bad part is called invalid. A part or branch that starts with
    // '-' is refused, as gh could take it for an option.
    const struct {
        const char* repo;
        const char* branch;
        const char* error;
    } cases[] = {
        {"a/b/c", nullptr, "gh: invalid repo \"a/b/c\""},
        {"/b", nullptr, "gh: invalid repo \"/b\""},
        {"a/", nullptr, "gh: invalid repo \"a/\""},
        {"-a/b", nullptr, "gh: invalid repo \"-a/b\""},
        {"a/-b", nullptr, "gh: invalid repo \"a/-b\""},
        {"a b/c", nullptr, "gh: invalid repo \"a b/c\""},
        {"ab", nullptr, "gh: repo must be `owner/name`, got \"ab\""},
        {"bad", "-x", "gh: repo must be `owner/name`, got \"bad\""}, // the repository is checked first
        {nullptr, "-x", "gh: invalid branch \"-x\""},
        {nullptr, "my branch", "gh: invalid branch \"my branch\""},
        {nullptr, "a\tb", "gh: invalid branch \"a\\tb\""},
    };
    for (const auto& c : cases) {
        GhRequest r = request(GH_OP_CI_STATUS);
        if (c.repo)
            r.repo = c.repo;
        if (c.branch)
            r.branch = c.branch;
        const Result<ProgramOutput> out = run(r);
        ASSERT_FALSE(out) << c.error;
        EXPECT_EQ(out.error().message(), c.error);
    }
    for (const char* bad : {"#", "12a", "-1"}) {
        GhRequest r = request(GH_OP_CI_FAILED);
        r.run_id = bad;
        // A leading '#' is removed before the check, so "#" is reported as an empty value, while
        // "12a" and "-1" are shown as given.
        const std::string shown = std::string(bad) == "#" ? "" : bad;
        EXPECT_EQ(run(r).error().message(), "gh: run_id must be a positive integer, got \"" + shown + "\"");
        GhRequest p = request(GH_OP_PR_SUMMARY);
        p.pr = bad;
        EXPECT_EQ(run(p).error().message(), "gh: pr must be a positive integer, got \"" + shown + "\"");
    }
    EXPECT_EQ(run(request(GH_OP_INVALID)).error().message(), "gh: op must be one of ci_status, ci_failed, pr_summary");
    // The script creates this file on its first call, so its absence proves that every refusal
    // above came before gh was started.
    EXPECT_FALSE(fs::exists(m_answers / "calls"));
}

TEST_F(GhDigestTest, CiFailedFindsTheNewestFailedRunAndDigestsItsLog)
{
    // In list order 1001 succeeded and 1002 has no conclusion yet, so 1003 is the first failed run
    // and its log is the one to fetch.
    answer("run-list", GH_RUN_LIST_FIXTURE);
    answer("run-view", GH_FAILED_LOG_FIXTURE);
    GhRequest r = request(GH_OP_CI_FAILED);
    r.repo = "o/r";
    const Result<ProgramOutput> out = run(r);
    ASSERT_TRUE(out) << out.error().message();
    // The header counts the raw lines of the log, 7, not the four that are kept. Job, step and
    // timestamp are gone from the kept lines.
    EXPECT_EQ(out->text, "== run #1003 failure digest (7 raw lines) ==\n"
                         "test parse ... ok\ntest lex ... FAILED\n\nfailures:\n");
    EXPECT_EQ(out->exit_status, 0);
    // The search asks for 10 runs where ci_status asks for 5 by default, and the repo goes to both
    // commands.
    EXPECT_EQ(calls(), "run list --json databaseId,workflowName,headBranch,status,conclusion,createdAt,url -L 10 -R o/r\n"
                       "run view 1003 --log-failed -R o/r\n");
}

TEST_F(GhDigestTest, CiFailedWithAGivenRunId)
{
    answer("run-view", "job\tstep\t2026-12-01T12:00:04.0000000Z error: boom\n");
    GhRequest r = request(GH_OP_CI_FAILED);
    // Spaces and '#' are stripped, which leaves 123. With an id at hand the listing is skipped, so
    // a single command is logged.
    r.run_id = " #123 ";
    const Result<ProgramOutput> out = run(r);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, "== run #123 failure digest (1 raw lines) ==\nerror: boom\n");
    EXPECT_EQ(calls(), "run view 123 --log-failed\n");
}

TEST_F(GhDigestTest, CiFailedWhenNothingFailedOrTheListingFails)
{
    answer("run-list", GH_ALL_GREEN_FIXTURE);
    const Result<ProgramOutput> none = run(request(GH_OP_CI_FAILED));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->text, "no failed workflow runs found");
    EXPECT_EQ(none->exit_status, 0);
    EXPECT_FALSE(none->clipped || none->timed_out || none->cancelled);

    // Without a listing there is no run to digest, so here a failing gh becomes an error, unlike
    // in ci_status. Its message is the stderr text, trimmed.
    answer("run-list", "", 4, "  could not find any workflows named x  \n");
    const Result<ProgramOutput> failed = run(request(GH_OP_CI_FAILED));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "could not find any workflows named x");
}

TEST_F(GhDigestTest, CiFailedOutOfTimeFetchesNoLog)
{
    answer("run-list", GH_RUN_LIST_FIXTURE);
    std::ofstream(m_answers / "run-list.sleep") << "0.4";
    answer("run-view", "error: never read\n");
    // The limit of 200 runs out while the listing sleeps 0.4 seconds. The listing's output is not
    // used then: the result is an empty text, status -1 and timed_out, and the log gets no `run
    // view` line.
    const Result<ProgramOutput> out = gh_tool_run_within(m_work.path(), request(GH_OP_CI_FAILED), 0, nullptr, 200);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, "");
    EXPECT_EQ(out->exit_status, -1);
    EXPECT_TRUE(out->timed_out);
    EXPECT_EQ(calls(), "run list --json databaseId,workflowName,headBranch,status,conclusion,createdAt,url -L 10\n");
}

TEST_F(GhDigestTest, PrSummary)
{
    answer("pr-view", gh_pr_fixture());
    const Result<ProgramOutput> out = run(request(GH_OP_PR_SUMMARY));
    ASSERT_TRUE(out) << out.error().message();
    std::string expected = "PR #42: Parser: faster é path (draft)\n"
                           "state: OPEN  mergeable: CONFLICTING  review: CHANGES_REQUESTED\n"
                           "branch: feat/parser -> main\n"
                           "url: https://github.com/o/r/pull/42\n"
                           "checks: 3 passed, 15 failed, 3 pending\n";
    // Twelve of the fifteen failed names are printed, though the count above says 15.
    for (int i = 1; i <= 12; ++i)
        expected += "  FAIL: job " + std::to_string(i) + "\n";
    // Five of the seven notes are shown, comments before reviews, so r4 and r5 drop off.
    expected += "recent review notes:\n  - first comment line\n  - c2\n  - r1\n  - r2\n  - r3\n";
    EXPECT_EQ(out->text, expected);
    EXPECT_EQ(calls(), "pr view --json number,title,state,isDraft,mergeable,reviewDecision,headRefName,baseRefName,url,"
                       "statusCheckRollup,reviews,comments\n");

    // The starts_with check below looks at the first line of the log, which would otherwise be the
    // call made above.
    fs::remove(m_answers / "calls");
    GhRequest numbered = request(GH_OP_PR_SUMMARY);
    numbered.pr = "#7";
    numbered.repo = "o/r";
    ASSERT_TRUE(run(numbered));
    EXPECT_TRUE(calls().starts_with("pr view 7 --json number,")) << calls();
    EXPECT_TRUE(calls().ends_with(",comments -R o/r\n")) << calls();
}

TEST_F(GhDigestTest, PrSummaryOfPartialOrOddJson)
{
    // A number in quotes is accepted, a null title reads as empty, and the string "true" does not
    // make a draft. The bare word `nope` is not JSON: what was read before it stays and the
    // remaining fields are empty.
    answer("pr-view", R"({"number":"7","title":null,"isDraft":"true","state":"MERGED","mergeable":nope})");
    const Result<ProgramOutput> out = run(request(GH_OP_PR_SUMMARY));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, "PR #7: \nstate: MERGED  mergeable:   review: \nbranch:  -> \nurl: \n"
                         "checks: 0 passed, 0 failed, 0 pending\n");
    // With no object at all there is nothing to summarise, so the text is passed on unchanged.
    answer("pr-view", "no pull requests found for branch \"x\"");
    EXPECT_EQ(run(request(GH_OP_PR_SUMMARY))->text, "no pull requests found for branch \"x\"");
}

TEST_F(GhDigestTest, CeilingCutsAtACharacterBoundary)
{
    answer("pr-view", gh_pr_fixture());
    // The text before é is 23 bytes long and é takes two in UTF-8. 25 is over the ceiling of 24,
    // so the cut falls back to 23.
    const Result<ProgramOutput> out = run(request(GH_OP_PR_SUMMARY), 24);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, "PR #42: Parser: faster "); // the next character, é, would not fit whole
    EXPECT_TRUE(out->clipped);
}

TEST_F(GhDigestTest, MissingGhIsAnError)
{
    ::setenv("PATH", m_work.path().c_str(), 1);
    // PATH now names just the empty working folder, so no gh can be found. This is an error rather
    // than a result, since no program ran.
    const Result<ProgramOutput> out = run(request(GH_OP_CI_STATUS));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "gh is not installed: install it (Debian: apt install gh) or put it on PATH");
}

TEST_F(GhDigestTest, CancellationEndsGh)
{
    answer("run-list", "[]");
    std::ofstream(m_answers / "run-list.sleep") << "20";
    // The flag is raised before the run starts, so the tool must notice it by itself and not wait
    // for output.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    const auto started = std::chrono::steady_clock::now();
    const Result<ProgramOutput> out = run(request(GH_OP_CI_STATUS), 0, cancel);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->cancelled);
    EXPECT_EQ(out->exit_status, -1);
    // Ten seconds is well under the script's sleep of 20, so the test passes only if the wait was
    // cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(GhDigestParts, OpWordsAndQuoting)
{
    // White space around the word is trimmed, but letter case matters.
    EXPECT_EQ(gh_op_parse(" ci_status\n"), GH_OP_CI_STATUS);
    EXPECT_EQ(gh_op_parse("ci_failed"), GH_OP_CI_FAILED);
    EXPECT_EQ(gh_op_parse("pr_summary"), GH_OP_PR_SUMMARY);
    EXPECT_EQ(gh_op_parse("CI_STATUS"), GH_OP_INVALID);
    EXPECT_EQ(gh_quoted("a\"b\\c\td\re\nf\x01g\x7fé"), "\"a\\\"b\\\\c\\td\\re\\nf\\u{1}g\\u{7f}é\"");
}

TEST(GhDigestParts, ValueReaders)
{
    // One reader walks over five values in turn. Text is unescaped, null reads as empty, a number
    // or an object gives its own source text, and the broken `nul` gives no value.
    json::JsonReader text_reader(R"("x\u00e9" null 12 {"a":1} nul)");
    EXPECT_EQ(gh_read_text(text_reader), "xé");
    EXPECT_EQ(gh_read_text(text_reader), "");
    EXPECT_EQ(gh_read_text(text_reader), "12");
    EXPECT_EQ(gh_read_text(text_reader), R"({"a":1})");
    EXPECT_FALSE(gh_read_text(text_reader));
    json::JsonReader id_reader(R"(1003 null "77")");
    EXPECT_EQ(gh_read_id_text(id_reader), "1003");
    // Unlike gh_read_text, the id reader keeps null as the word "null".
    EXPECT_EQ(gh_read_id_text(id_reader), "null");
    EXPECT_EQ(gh_read_id_text(id_reader), "77");
}

TEST(GhDigestParts, FirstFailedRunStopsAtANonObject)
{
    // startup_failure and timed_out count as failed too. An entry with an empty id is passed over
    // for the next failed one.
    EXPECT_EQ(gh_first_failed_run(R"([{"conclusion":"success","databaseId":1},{"conclusion":"startup_failure","databaseId":2}])"), "2");
    EXPECT_EQ(gh_first_failed_run(R"([{"conclusion":"failure","databaseId":""},{"conclusion":"timed_out","databaseId":3}])"), "3");
    // The 7 ends the scan, so the failed run after it is not found.
    EXPECT_EQ(gh_first_failed_run(R"([{"conclusion":"success","databaseId":1},7,{"conclusion":"failure","databaseId":2}])"), std::nullopt);
    // Conclusions are compared with their letter case, so "Failure" is no match.
    EXPECT_EQ(gh_first_failed_run(R"([{"conclusion":"Failure","databaseId":1}])"), std::nullopt);
    // The listing stops at a non-object as well, so run 6 is missing. Absent fields leave their
    // columns empty but keep the separators.
    EXPECT_EQ(gh_ci_status_text(R"([{"databaseId":5,"status":"queued"},"x",{"databaseId":6}])"), "#5    [queued]    \n");
}

} // namespace
} // namespace quarnel::tools
