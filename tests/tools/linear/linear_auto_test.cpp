// Linear auto: the durable guards (markers, the retry moment), the write-back against the Linear
// stand-in, and the worker's safety rules through a session's sink.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "tests/support/linear_standin.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tools/linear/auto_guards.h"
#include "tools/linear/auto_worker.h"

namespace quarnel::tools::linear {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Exercises the rules that keep an automatic Linear update from being sent twice, too early or
// after an unclear result. Marker files and a .retry-after file carry that state on disk.
// linear_writeback_run moves an issue to its started state and then posts a comment, while the
// sink passes submitted intents to a worker that answers through a callback. The write-back and
// worker tests talk to a LinearStandin set up by auto_script, whose faults replace chosen answers,
// and then check the outcome, the files left behind and the requests received.
TEST(LinearAutoGuards, MarkersAreNewOnlyAndALeftOneIsNamed)
{
    test::TempDir dir;
    const fs::path folder = dir.path() / "a" / "b";
    // Neither a nor b exists yet, so creating a marker also creates its folders. The marker itself
    // is a file holding the single byte 1.
    auto made = linear_marker_create(folder, ".global");
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(test::read_file(*made), "\x01");
    const auto again = linear_marker_create(folder, ".global");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), std::string(LINEAR_PROTECTION_UNAVAILABLE) + ": " + (folder / ".global").string()
                                           + " is left from an earlier write of unknown outcome; check the issue in "
                                             "Linear, then remove the file");
    // Removing the marker frees its name, so the same key can be taken again.
    EXPECT_TRUE(linear_marker_remove(*made));
    EXPECT_TRUE(linear_marker_create(folder, ".global"));
    // A relative folder and a path containing ".." are both refused. The message is then the bare
    // constant, with no file name, since no marker was left behind.
    for (const fs::path& bad : {fs::path("relative/dir"), dir.path() / "missing" / ".." / "x"})
        EXPECT_EQ(linear_marker_create(bad, "k").error().message(), LINEAR_PROTECTION_UNAVAILABLE) << bad;
}

TEST(LinearAutoGuards, TheRetryMomentOnDisk)
{
    test::TempDir dir;
    // With no file on disk there is no wait, and sending is allowed.
    EXPECT_TRUE(linear_retry_after_check(dir.path()));
    // The flag says whether sending is allowed. The content must be digits, with an optional plus
    // sign, for a moment in seconds that has passed: 1000 lies in 1970, while 99999999999 is
    // thousands of years ahead. The last number does not fit in 64 bits. Text that cannot be read
    // as a number blocks sending, so a damaged file does not open the way.
    const std::pair<std::string, bool> rows[] = {
        {"1000", true}, {"+1000", true}, {"1000\n", false}, {"blocked", false}, {"+", false}, {"-5", false},
        {" 1000", false}, {"99999999999", false}, {"184467440737095516160", false},
    };
    for (const auto& [content, allowed] : rows) {
        std::ofstream(dir.path() / ".retry-after", std::ios::trunc) << content;
        const auto checked = linear_retry_after_check(dir.path());
        EXPECT_EQ(checked.has_value(), allowed) << content;
        if (!allowed) {
            EXPECT_EQ(checked.error().message(), LINEAR_RETRY_NOT_DUE) << content;
        }
    }
    // One millisecond past the second is written as the next full second, 1700000001, so the
    // stored moment is not earlier than the one asked for.
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) + 1ms);
    ASSERT_TRUE(linear_retry_moment_record(dir.path(), at, false));
    EXPECT_EQ(test::read_file(dir.path() / ".retry-after"), "1700000001");
    // Without a moment, the flag stores the word "blocked", which the check above refuses whatever
    // the time.
    ASSERT_TRUE(linear_retry_moment_record(dir.path(), std::nullopt, true));
    EXPECT_EQ(test::read_file(dir.path() / ".retry-after"), "blocked");
}

const std::string ISSUE_ID = "0b6c3a52-9f1e-4c1e-8d2a-3f4b5c6d7e8f";
// The capital letters matter to the worker test, which expects the marker file for this issue to
// be named in lower case.
const std::string OTHER_ID = "1C2D3E4F-0000-4AAA-8BBB-CCCCDDDDEEEE";
// A bare member of the script object, not a document of its own. Just one of the four states has
// the type started, and it is the one a Start moves the issue to.
const std::string ONE_STARTED_STATE =
    R"("states":[{"id":"st-todo","name":"Todo","type":"unstarted"},{"id":"st-progress","name":"In Progress","type":"started"},)"
    R"({"id":"st-done","name":"Done","type":"completed"},{"id":"st-canceled","name":"Canceled","type":"canceled"}])";

std::string auto_script(const std::string& issue_id, const std::string& state, const std::string& faults = "[]")
{
    return R"({"workspace":{"issues":[{"id":")" + issue_id + R"(","identifier":"ENG-7","title":"Seven","stateId":")" + state
        + R"("},{"id":")" + OTHER_ID + R"(","identifier":"ENG-8","title":"Eight","stateId":"st-todo"}]},)" + ONE_STARTED_STATE + R"(,"faults":)" + faults + "}";
}

std::shared_ptr<LinearClient> auto_client(const test::LinearStandin& standin)
{
    const std::string endpoint = standin.endpoint();
    return linear_client_new(
        [endpoint] { return std::optional<LinearAuth>(LinearAuth{"lin_api_k", endpoint, std::nullopt}); }, {});
}

TEST(LinearAutoWriteBack, MovesThenCommentsAndKnowsWhatItCannotKnow)
{
    test::TempDir dir;
    {
        test::LinearStandin standin(auto_script(ISSUE_ID, "st-todo"));
        bool lost = false;
        const WriteOutcome done =
            linear_writeback_run(*auto_client(standin), LinearAutoKind::Start, "ENG-7", ISSUE_ID, nullptr, dir.path(), lost);
        EXPECT_EQ(done.kind, WriteOutcome::Kind::Done) << done.text;
        EXPECT_EQ(standin.reads("[(r['op'], r['variables'].get('input')) for r in rs if r['op'] in ('issueUpdate', 'commentCreate')]"),
                  R"([["issueUpdate", {"stateId": "st-progress"}], ["commentCreate", {"issueId": ")" + ISSUE_ID
                      + R"(", "body": "Work started in quarnel."}]])" "\n");
    }
    // The issue as a read answers it once someone moved it back to Todo.
    const std::string moved_back = R"([{"op":"issue","nth":NTH,"body":{"data":{"issue":{"id":")" + ISSUE_ID
        + R"(","identifier":"ENG-7","title":"Seven","updatedAt":"2026-01-02T00:00:00.000Z",)"
          R"("state":{"name":"Todo","type":"unstarted"},"team":{"id":"team-eng","key":"ENG"}}}}}])";
    const auto moved_back_at = [&](const char* nth) {
        std::string faults = moved_back;
        faults.replace(faults.find("NTH"), 3, nth);
        return faults;
    };
    // Each row pairs a script with the outcome and its text. A clear no, such as success false or
    // HTTP 401, is Refused. An error body or a 502 after the update was sent leaves open whether
    // Linear applied it, so the outcome is Uncertain and the text names the step. The last row
    // fails before any write, because the list of team states says that more pages follow.
    const std::pair<std::string, std::pair<WriteOutcome::Kind, std::string>> rows[] = {
        {auto_script(ISSUE_ID, "st-done"), {WriteOutcome::Kind::NotMovable, "completed"}},
        // Moved back after the update was written: the update did reach Linear, only the comment
        // did not. Already started, moved back before the comment: nothing was sent.
        {auto_script(ISSUE_ID, "st-todo", moved_back_at("3")),
         {WriteOutcome::Kind::Failed, "linear: the state update was written; the comment was not posted: the issue "
                                      "changed before it"}},
        {auto_script(ISSUE_ID, "st-progress", moved_back_at("2")), {WriteOutcome::Kind::Changed, "comment"}},
        {auto_script(ISSUE_ID, "st-todo", R"([{"op":"issueUpdate","body":{"data":{"issueUpdate":{"success":false}}}}])"),
         {WriteOutcome::Kind::Refused, "linear: mutation refused"}},
        {auto_script(ISSUE_ID, "st-todo", R"([{"op":"issueUpdate","body":{"errors":[{"message":"boom"}]}}])"),
         {WriteOutcome::Kind::Uncertain, "state update"}},
        {auto_script(ISSUE_ID, "st-todo", R"([{"op":"issueUpdate","status":502,"body":{}}])"),
         {WriteOutcome::Kind::Uncertain, "state update"}},
        {auto_script(ISSUE_ID, "st-progress", R"([{"op":"commentCreate","status":401,"body":{}}])"),
         {WriteOutcome::Kind::Refused, "linear: HTTP 401"}},
        {auto_script(ISSUE_ID, "st-todo", R"([{"op":"team","body":{"data":{"team":{"states":{"nodes":[],"pageInfo":{"hasNextPage":true}}}}}}])"),
         {WriteOutcome::Kind::Failed, "linear: incomplete team states"}},
    };
    for (const auto& [script, expected] : rows) {
        test::LinearStandin standin(script);
        bool lost = false;
        const WriteOutcome out =
            linear_writeback_run(*auto_client(standin), LinearAutoKind::Start, "ENG-7", ISSUE_ID, nullptr, dir.path(), lost);
        EXPECT_EQ(out.kind, expected.first) << script << " " << out.text;
        EXPECT_EQ(out.text, expected.second) << script;
    }
    // A 429 leaves its moment for later updates; a Retry-After that is no number blocks them.
    {
        test::LinearStandin standin(auto_script(
            ISSUE_ID, "st-todo", R"([{"op":"issueUpdate","status":429,"headers":[["Retry-After","120"]],"body":{}}])"));
        bool lost = false;
        const WriteOutcome out =
            linear_writeback_run(*auto_client(standin), LinearAutoKind::Start, "ENG-7", ISSUE_ID, nullptr, dir.path(), lost);
        EXPECT_EQ(out.text, "linear: HTTP 429");
        const int64_t recorded = std::stoll(test::read_file(dir.path() / ".retry-after"));
        // The clock is read after the call, so the stored moment may be a little less than 120
        // seconds ahead, and the lower bound allows ten seconds for that. The upper bound allows
        // for rounding up: an answer at 1000.4 stores 1121, which is 121 more than a clock reading
        // of 1000.
        const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count();
        EXPECT_GE(recorded, now + 110);
        EXPECT_LE(recorded, now + 121);
        EXPECT_EQ(linear_retry_after_check(dir.path()).error().message(), LINEAR_RETRY_NOT_DUE);
    }
    // A wait longer than the clock holds is the latest moment it holds: still not due, never a
    // moment wrapped into the past.
    for (const char* seconds : {"9000000000", "18446744073709551615"}) {
        SCOPED_TRACE(seconds);
        // Clears the moment stored by the case before, so that the value read below comes from
        // this turn.
        fs::remove(dir.path() / ".retry-after");
        test::LinearStandin standin(auto_script(ISSUE_ID, "st-todo",
                                                std::string(R"([{"op":"issueUpdate","status":429,"headers":[["Retry-After",")") +
                                                    seconds + R"("]],"body":{}}])"));
        bool lost = false;
        const WriteOutcome out =
            linear_writeback_run(*auto_client(standin), LinearAutoKind::Start, "ENG-7", ISSUE_ID, nullptr, dir.path(), lost);
        EXPECT_EQ(out.text, "linear: HTTP 429");
        EXPECT_GT(std::stoll(test::read_file(dir.path() / ".retry-after")), int64_t{9'000'000'000});
        EXPECT_EQ(linear_retry_after_check(dir.path()).error().message(), LINEAR_RETRY_NOT_DUE);
    }
}

// The reports of a sink's worker, waited for.
struct Reports {
    // Guards got, which the reporter fills from the worker's thread while the test waits on its
    // own.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<LinearAutoReport> got;
    LinearAutoReporter reporter()
    {
        // The callback keeps a pointer to this object, so a Reports has to outlive the sink that
        // uses it. The tests declare it before the sink, and it is therefore destroyed after it.
        return [this](LinearAutoReport report) {
            std::lock_guard held(lock);
            got.push_back(std::move(report));
            changed.notify_all();
        };
    }
    bool wait(size_t count)
    {
        std::unique_lock held(lock);
        // The condition looks at the number of reports held, so those that came before the wait
        // count too and a stray wake-up does no harm. After 20 seconds without enough reports the
        // result is false.
        return changed.wait_for(held, 20s, [&] { return got.size() >= count; });
    }
};

// Builds an intent whose consent matches its own session and issue, with a cancel flag of its own
// that is not set. The serial ties a completion to its start.
LinearAutoIntent intent_of(LinearAutoKind kind, uint64_t serial, std::string issue = "ENG-7")
{
    LinearAutoIntent intent;
    intent.kind = kind;
    intent.completion = kind == LinearAutoKind::Completion;
    // Copied here and moved into consented_issue below; the other order would leave this field
    // with a moved-from string.
    intent.issue = issue;
    intent.session = "tui-1";
    intent.consented_session = "tui-1";
    intent.consented_issue = std::move(issue);
    intent.serial = serial;
    intent.cancel = std::make_shared<std::atomic<bool>>(false);
    return intent;
}

TEST(LinearAutoWorker, NeverTwiceNoCompletionWithoutStartAndAnUnknownWriteBlocksTheIssue)
{
    test::TempDir dir;
    // The fault hits the third comment sent. The start and the completion of serial 2 post the
    // first two, so it falls on the first ENG-8 intent.
    test::LinearStandin standin(auto_script(
        ISSUE_ID, "st-todo", R"([{"op":"commentCreate","nth":3,"body":{"errors":[{"message":"lost"}]}}])"));
    Reports reports;
    auto sink = linear_auto_sink_new(dir.path().string(), auto_client(standin), reports.reporter());
    // No start with serial 1 has been handled, so this completion is refused. The repeated start
    // of serial 2 gets the same message.
    ASSERT_TRUE(linear_auto_submit(*sink, intent_of(LinearAutoKind::Completion, 1)));
    ASSERT_TRUE(linear_auto_submit(*sink, intent_of(LinearAutoKind::Start, 2)));
    ASSERT_TRUE(linear_auto_submit(*sink, intent_of(LinearAutoKind::Start, 2)));
    ASSERT_TRUE(linear_auto_submit(*sink, intent_of(LinearAutoKind::Completion, 2)));
    LinearAutoIntent revoked = intent_of(LinearAutoKind::Start, 3);
    // Set before the intent is submitted, because the worker may take it up at once after that.
    revoked.cancel->store(true);
    ASSERT_TRUE(linear_auto_submit(*sink, std::move(revoked)));
    ASSERT_TRUE(linear_auto_submit(*sink, intent_of(LinearAutoKind::Start, 4, "ENG-07")));
    // The third comment's answer is unreadable: its outcome is unknown, and the issue is shut.
    ASSERT_TRUE(linear_auto_submit(*sink, intent_of(LinearAutoKind::Start, 5, "ENG-8")));
    ASSERT_TRUE(linear_auto_submit(*sink, intent_of(LinearAutoKind::Start, 6, "ENG-8")));
    // Submitting returns without the result, so the test waits for one report per intent. With all
    // eight in, got can be read below without the lock.
    ASSERT_TRUE(reports.wait(8));
    const std::string handled = "linear: event already handled, start missing, or previous event failed";
    const std::pair<LinearAutoResult, std::string> expected[] = {
        {LinearAutoResult::Refused, handled},
        {LinearAutoResult::Done, ""},
        {LinearAutoResult::Refused, handled},
        {LinearAutoResult::Done, ""},
        {LinearAutoResult::Refused, "linear: cancelled before sending"},
        {LinearAutoResult::NotSent, ""},
        {LinearAutoResult::Unknown, ""},
        {LinearAutoResult::Refused, "linear: issue has an uncertain write"},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(reports.got[i].result, expected[i].first) << i << " " << reports.got[i].message;
        EXPECT_EQ(reports.got[i].message, expected[i].second) << i;
    }
    // The markers of the unknown write stay for the next run of the program.
    EXPECT_TRUE(fs::exists(dir.path() / "linear-auto-intents" / ".global"));
    EXPECT_TRUE(fs::exists(dir.path() / "linear-auto-intents" / "1c2d3e4f-0000-4aaa-8bbb-ccccddddeeee"));
    // Both writes for ENG-7 had a known outcome, so its marker is gone.
    EXPECT_FALSE(fs::exists(dir.path() / "linear-auto-intents" / ISSUE_ID));
    EXPECT_EQ(linear_auto_report_text(reports.got[3]), "Linear auto: goal completion confirmed.");
    // The comment with the unknown outcome is in this list, since the request did arrive and just
    // its answer was an error. The refused and cancelled intents added nothing.
    EXPECT_EQ(standin.reads("[r['variables']['input']['body'] for r in rs if r['op'] == 'commentCreate']"),
              R"(["Work started in quarnel.", "Goal confirmed as achieved in quarnel.", "Work started in quarnel."])" "\n");
}

TEST(LinearAutoWorker, ASinkWithoutAnAbsoluteDirectoryStartsNoWorker)
{
    Reports reports;
    // A missing directory and a relative one behave alike: the sink is still created, but
    // submitting to it returns the error directly instead of through a report.
    for (std::optional<std::string> directory : {std::optional<std::string>(), std::optional<std::string>("rel/dir")}) {
        auto sink = linear_auto_sink_new(directory, linear_client_new([] { return std::optional<LinearAuth>(); }, {}),
                                         reports.reporter());
        EXPECT_EQ(linear_auto_submit(*sink, intent_of(LinearAutoKind::Start, 1)).error().message(),
                  "Linear auto worker is unavailable.");
    }
}

} // namespace
} // namespace quarnel::tools::linear
