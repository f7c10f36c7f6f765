// One pass of the planning worker over scripted connections: which jobs run, in which order, what
// each posts, and how the provider cache and the prediction flag steer it.
#include <gtest/gtest.h>

#include "agent/planning/planning_prompts.h"
#include "agent/planning/planning_worker.h"
#include "tests/agent/planning/scripted_side_provider.h"

namespace quarnel::agent {
namespace {

using test::ScriptedSideProvider;

// A factory that hands out scripted connections and keeps a pointer to each for the test.
struct ScriptedFactory {
    // Keyed by the full model reference. The transparent comparator lets the factory look up a
    // string_view without building a string first.
    std::map<std::string, std::deque<test::ScriptedAnswer>, std::less<>> scripts;
    std::map<std::string, std::string, std::less<>> failures;
    std::vector<std::string> made;
    // These pointers do not own anything: the connection belongs to whoever received it from the
    // factory. A test may read through them only while the worker still holds that connection, for
    // instance in its cache.
    std::vector<ScriptedSideProvider*> providers;
    // Runs on each new connection before it is handed over, so it has to be set before the pass
    // that creates the connection.
    std::function<void(ScriptedSideProvider&)> configure;

    ProviderFactory factory()
    {
        // The function captures this object by pointer. The tests declare the factory before the
        // worker, so it is destroyed after it and the pointer stays valid.
        return [this](std::string_view ref) -> std::expected<ProvidedModel, std::string> {
            // Recorded before the failure check, so refused references are listed too. The note
            // card test relies on this to count its failed attempts.
            made.emplace_back(ref);
            if (auto failure = failures.find(ref); failure != failures.end())
                return std::unexpected(failure->second);
            auto provider = std::make_unique<ScriptedSideProvider>();
            // The script is copied, not drained: a second connection made for the same reference
            // would start again at the first answer.
            if (auto script = scripts.find(ref); script != scripts.end())
                provider->answers = script->second;
            if (configure)
                configure(*provider);
            // The pointer has to be taken before the move below, which leaves the local pointer
            // null.
            providers.push_back(provider.get());
            const std::string text(ref);
            // "m@openai" gives the model "m-resolved" and the account "openai/alias". For a bare
            // "m" there is no at sign: npos + 1 wraps to 0, so the account becomes "m/alias".
            return ProvidedModel{text.substr(0, text.find('@')) + "-resolved", std::move(provider),
                                 text.substr(text.find('@') + 1) + "/alias"};
        };
    }
};

// Keeps what the pass posts, in order. The callback returns true, which tells the pass to go on,
// and it holds a pointer to this object, so the object must outlive the pass.
struct Posted {
    std::vector<PlanningResult> results;
    PlanningPost post()
    {
        return [this](PlanningResult result) {
            results.push_back(std::move(result));
            return true;
        };
    }
};

// No title flag, material or card work is set, and that is what makes the job a prediction. The
// serial comes back in the result so that an answer can be matched to its question.
PlanningJob prediction(std::string typed, int32_t serial, std::string ref = "m@openai")
{
    PlanningJob job;
    job.model_ref = std::move(ref);
    job.typed = std::move(typed);
    job.serial = serial;
    return job;
}

// The typed text is left empty, so the request ends in an empty typed block. The recent turns give
// the model something to name.
PlanningJob title_job(std::string ref = "m@openai")
{
    PlanningJob job;
    job.model_ref = std::move(ref);
    job.title = true;
    job.recent = "person: fix the parser";
    return job;
}

PlanningJob commit_job(int32_t serial, bool pull_request = false)
{
    // The material marks this as a commit job, and the flag turns it into a pull request text.
    // Serials keep several such jobs apart, since none of them replaces another.
    PlanningJob job;
    job.model_ref = "m@openai";
    job.material = "diff --git a/x b/x";
    job.pull_request = pull_request;
    job.serial = serial;
    return job;
}

TEST(PlanningWorker, APassRunsCommitsInOrderThenTheLastPredictionTitleAndCard)
{
    // The kinds are mixed on purpose, so that the result cannot come from keeping the queue as it
    // was.
    std::vector<PlanningJob> jobs;
    jobs.push_back(prediction("first", 1));
    jobs.push_back(commit_job(10));
    jobs.push_back(title_job());
    jobs.push_back(prediction("second", 2));
    jobs.push_back(commit_job(11, true));
    const std::vector<PlanningJob> order = planning_pass_order(std::move(jobs));
    // Five jobs go in and four come out: the prediction "first" is superseded by "second", while
    // both commit jobs stay, in the order they were queued.
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0].serial, 10);
    EXPECT_EQ(order[1].serial, 11);
    EXPECT_EQ(order[2].typed, "second");
    EXPECT_TRUE(order[3].title);
}

TEST(PlanningWorker, ThePredictionAndTheTitleShareOneCachedConnection)
{
    ScriptedFactory factory;
    // Two answers sit in one script: the prediction uses the first and the title the second. If
    // each job had its own connection, the title would be read from the prediction's answer.
    factory.scripts["m@openai"] = {{"fix the parser and run the tests"}, {"\u00ABparser fixes.\u00BB"}};
    PlanningWorkerState worker;
    worker.factory = factory.factory();
    Posted posted;
    std::vector<PlanningJob> jobs;
    jobs.push_back(prediction("fix the pars", 7));
    jobs.push_back(title_job());
    ASSERT_TRUE(planning_pass_run(worker, std::move(jobs), posted.post()));
    ASSERT_EQ(posted.results.size(), 2u);
    const auto* predicted = std::get_if<PlanningPrediction>(&posted.results[0]);
    ASSERT_TRUE(predicted);
    // "fix the pars" is removed from the front of the answer, which leaves "er and run the tests".
    EXPECT_EQ(predicted->completion, "er and run the tests");
    EXPECT_EQ(predicted->serial, 7);
    const auto* title = std::get_if<PlanningTitle>(&posted.results[1]);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->title, "parser fixes");
    // Two jobs with the same reference cost one factory call; the second finds the connection in
    // the worker's cache.
    EXPECT_EQ(factory.made, std::vector<std::string>{"m@openai"});
    ScriptedSideProvider& provider = *factory.providers.at(0);
    ASSERT_EQ(provider.bodies.size(), 2u);
    EXPECT_NE(provider.bodies[0].find("You predict the message"), std::string::npos);
    EXPECT_NE(provider.bodies[0].find("<typed>fix the pars</typed>"), std::string::npos) << provider.bodies[0];
    EXPECT_NE(provider.bodies[1].find("You name what a coding session"), std::string::npos);
    EXPECT_NE(provider.bodies[1].find("<typed></typed>"), std::string::npos) << provider.bodies[1];
    // The prediction's connection is stopped by a newer prediction; the title's is not.
    ASSERT_EQ(provider.cancel_flags.size(), 2u);
    // These compare which flag each request was given, not whether it is set. Handing the title
    // the prediction's flag would let new typing abort it.
    EXPECT_EQ(provider.cancel_flags[0], worker.prediction_pending);
    EXPECT_EQ(provider.cancel_flags[1], worker.own_cancel);
}

TEST(PlanningWorker, APredictionOvertakenByANewerOnePostsAnEmptyCompletionWithItsSerial)
{
    ScriptedFactory factory;
    factory.scripts["m@openai"] = {{"fix the parser"}};
    PlanningWorkerState worker;
    // Raises the flag while the request is under way, as a newer prediction would. The hook refers
    // to the worker, which therefore has to exist before it is set.
    factory.configure = [&](ScriptedSideProvider& provider) {
        provider.during_send = [&] { worker.prediction_pending->store(true); };
    };
    worker.factory = factory.factory();
    Posted posted;
    std::vector<PlanningJob> jobs;
    jobs.push_back(prediction("fix the pars", 3));
    ASSERT_TRUE(planning_pass_run(worker, std::move(jobs), posted.post()));
    ASSERT_EQ(posted.results.size(), 1u);
    const auto* predicted = std::get_if<PlanningPrediction>(&posted.results[0]);
    ASSERT_TRUE(predicted);
    // Undisturbed, this answer would complete to "er", so the empty text shows that the flag was
    // heeded. A result is posted all the same, and without a notice, so the asker is not left
    // waiting on serial 3.
    EXPECT_EQ(predicted->completion, "");
    EXPECT_EQ(predicted->serial, 3);
}

TEST(PlanningWorker, FailedPredictionsNoticeOnceInARowUnlessExplained)
{
    ScriptedFactory factory;
    factory.scripts["m@openai"] = {{"", "connection refused"}};
    PlanningWorkerState worker;
    worker.factory = factory.factory();
    Posted posted;
    // Both passes use the same worker, because the memory of an earlier failure lives in its
    // state. A fresh worker for each pass would give the notice twice.
    for (int serial = 1; serial <= 2; ++serial) {
        std::vector<PlanningJob> jobs;
        jobs.push_back(prediction("fix the pars", serial));
        ASSERT_TRUE(planning_pass_run(worker, std::move(jobs), posted.post()));
    }
    // The first pass posts a notice and an empty prediction, the second just the prediction: 2 + 1
    // = 3. A failure never swallows the prediction result itself.
    ASSERT_EQ(posted.results.size(), 3u);
    const auto* notice = std::get_if<PlanningNotice>(&posted.results[0]);
    ASSERT_TRUE(notice);
    // Only the two ends of the text are checked, so the test does not depend on the figure in the
    // parentheses.
    EXPECT_TRUE(notice->text.starts_with("suggestions: connection refused (")) << notice->text;
    EXPECT_TRUE(notice->text.ends_with(" s)")) << notice->text;
    EXPECT_TRUE(std::holds_alternative<PlanningPrediction>(posted.results[1]));
    EXPECT_TRUE(std::holds_alternative<PlanningPrediction>(posted.results[2]));
    // Asked by hand, the failure is told again.
    std::vector<PlanningJob> jobs;
    jobs.push_back(prediction("fix the pars", 3));
    jobs.back().explain = true;
    ASSERT_TRUE(planning_pass_run(worker, std::move(jobs), posted.post()));
    // Three earlier results plus a notice and a prediction. The notice comes first, at index 3,
    // although the failures before it were in the same row.
    ASSERT_EQ(posted.results.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<PlanningNotice>(posted.results[3]));
}

TEST(PlanningWorker, AnExplainedEmptyCompletionNamesTheModelAndTheReason)
{
    ScriptedFactory factory;
    // The reply equals the typed text, so nothing is left once the repetition is removed. This is
    // an empty completion from a request that worked, not a failed one.
    factory.scripts["m@openai"] = {{"fix the pars"}};
    PlanningWorkerState worker;
    worker.factory = factory.factory();
    Posted posted;
    std::vector<PlanningJob> jobs;
    jobs.push_back(prediction("fix the pars", 4));
    jobs.back().explain = true;
    ASSERT_TRUE(planning_pass_run(worker, std::move(jobs), posted.post()));
    ASSERT_EQ(posted.results.size(), 2u);
    const auto* notice = std::get_if<PlanningNotice>(&posted.results[0]);
    ASSERT_TRUE(notice);
    // The notice names the model as the factory resolved it, "m-resolved", and not the reference
    // "m@openai" from the job.
    EXPECT_TRUE(notice->text.starts_with("suggestions: m-resolved: it only repeated what is typed (")) << notice->text;
    EXPECT_EQ(std::get<PlanningPrediction>(posted.results[1]).completion, "");
}

TEST(PlanningWorker, ThePrefillWayIsTakenOnlyByTheProvidersThatContinueAPrefill)
{
    // Naming the pair type on the first element is enough, because nothing is deduced from the
    // plain braces after it. The bare "m" covers a reference without a provider.
    for (const auto& [ref, prefilled] : {std::pair<std::string, bool>{"m@mistral", true}, {"m@deepseek", false},
                                         {"m@openai", false}, {"m", false}}) {
        ScriptedFactory factory;
        factory.scripts[ref] = {{"er now"}};
        PlanningWorkerState worker;
        worker.factory = factory.factory();
        Posted posted;
        std::vector<PlanningJob> jobs;
        jobs.push_back(prediction("fix the pars", 1, ref));
        ASSERT_TRUE(planning_pass_run(worker, std::move(jobs), posted.post()));
        const std::string& body = factory.providers.at(0)->bodies.at(0);
        // This matches the JSON as text, so it depends on the order of the keys and on there being
        // no spaces between them.
        EXPECT_EQ(body.find("\"content\":\"Next message: fix the pars\",\"prefix\":true") != std::string::npos,
                  prefilled)
            << ref << ": " << body;
        // Both ways must agree on the result: "er now" repeats neither the prefill nor the typed
        // text, so it is kept whole.
        EXPECT_EQ(std::get<PlanningPrediction>(posted.results.at(0)).completion, "er now") << ref;
    }
}

TEST(PlanningWorker, CommitTextsAnswerAsReceivedOrFailWithAText)
{
    struct Case {
        std::optional<std::string> factory_failure;
        test::ScriptedAnswer answer;
        PlanningCommitText expected;
    };
    // Received text is passed on untouched, down to its last newline. A blank answer counts as a
    // failure with a fixed text, while errors from the connection or the factory are given in
    // their own words. In the last case the scripted "x" is never asked for.
    const Case cases[] = {
        {{}, {"fix: parser\n\nbody\n"}, {false, "fix: parser\n\nbody\n", 5, false}},
        {{}, {"  \n "}, {true, std::string(TEXT_COMMIT_ANSWERED_NOTHING), 5, false}},
        {{}, {"", "timed out"}, {true, "timed out", 5, false}},
        {"no such account", {"x"}, {true, "no such account", 5, false}},
    };
    for (const Case& c : cases) {
        ScriptedFactory factory;
        factory.scripts["m@openai"] = {c.answer};
        if (c.factory_failure)
            factory.failures["m@openai"] = *c.factory_failure;
        PlanningWorkerState worker;
        worker.factory = factory.factory();
        Posted posted;
        std::vector<PlanningJob> jobs;
        jobs.push_back(commit_job(5));
        ASSERT_TRUE(planning_pass_run(worker, std::move(jobs), posted.post()));
        ASSERT_EQ(posted.results.size(), 1u);
        const auto& text = std::get<PlanningCommitText>(posted.results[0]);
        EXPECT_EQ(text.failed, c.expected.failed) << c.expected.text;
        EXPECT_EQ(text.text, c.expected.text);
        EXPECT_EQ(text.serial, 5);
        // When the factory refuses, no connection exists, and providers.at(0) would throw.
        if (!c.factory_failure) {
            const std::string& body = factory.providers.at(0)->bodies.at(0);
            EXPECT_NE(body.find("You write the git commit message"), std::string::npos);
            EXPECT_NE(body.find("diff --git a/x b/x"), std::string::npos);
            EXPECT_EQ(factory.providers.at(0)->limits.at(0), std::chrono::seconds(90));
        }
    }
}

TEST(PlanningWorker, AFailedTitlePostsNothing)
{
    ScriptedFactory factory;
    factory.failures["m@openai"] = "no account";
    PlanningWorkerState worker;
    worker.factory = factory.factory();
    Posted posted;
    std::vector<PlanningJob> jobs;
    jobs.push_back(title_job());
    // The pass still reports success, because its return value tells whether posting worked and
    // not whether the jobs did. Unlike a failed prediction, a failed title gives no notice.
    ASSERT_TRUE(planning_pass_run(worker, std::move(jobs), posted.post()));
    EXPECT_TRUE(posted.results.empty());
}

TEST(PlanningWorker, ANoteCardFallsBackToItsSecondModelAndKeepsTheCache)
{
    ScriptedFactory factory;
    // The first model fails in the factory itself, so nothing is ever asked of it and there is no
    // connection to cache.
    factory.failures["first@openai"] = "unreachable";
    factory.scripts["second@anthropic"] = {{"TITLE: Card\nBRIEF: b\n\nbody"}};
    factory.scripts["m@openai"] = {{"er"}};
    PlanningWorkerState worker;
    worker.factory = factory.factory();
    Posted posted;
    // A prediction fills the cache first.
    std::vector<PlanningJob> first;
    first.push_back(prediction("fix the pars", 1));
    ASSERT_TRUE(planning_pass_run(worker, std::move(first), posted.post()));
    // Without a fallback, another model's card uses a throw-away connection: the cache stays.
    PlanningJob card;
    card.model_ref = "first@openai";
    card.work = "the work";
    card.card_serial = 41;
    std::vector<PlanningJob> jobs;
    // The job is copied into the list, so the same card can be given a fallback and a new serial
    // further down and be sent again.
    jobs.push_back(card);
    ASSERT_TRUE(planning_pass_run(worker, std::move(jobs), posted.post()));
    // The prediction's result is already in the list, so the card's outcome is read from the end.
    const auto* failed = std::get_if<PlanningNoteCardFailed>(&posted.results.back());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->card_serial, 41u);
    ASSERT_TRUE(worker.cache);
    // The cache still holds the prediction's connection. Had the card gone through it, the next
    // prediction would have to connect anew.
    EXPECT_EQ(worker.cache->key, "m@openai");
    // With one, the first model is asked through the cache and the second answers.
    card.fallback_model_ref = "second@anthropic";
    card.card_serial = 42;
    // The list was moved from in the pass above, and its content is unspecified until it is
    // cleared.
    jobs.clear();
    jobs.push_back(card);
    ASSERT_TRUE(planning_pass_run(worker, std::move(jobs), posted.post()));
    const auto* ready = std::get_if<PlanningNoteCardReady>(&posted.results.back());
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->card_serial, 42u);
    EXPECT_EQ(ready->card.title, "Card");
    // One call for the prediction, one refused call for the card without a fallback, then a
    // refused call and the fallback. The first model appears twice because a failure is not
    // remembered between passes.
    EXPECT_EQ(factory.made, (std::vector<std::string>{"m@openai", "first@openai", "first@openai", "second@anthropic"}));
}

TEST(PlanningWorker, AFailedPostEndsThePass)
{
    ScriptedFactory factory;
    factory.scripts["m@openai"] = {{"x"}};
    PlanningWorkerState worker;
    worker.factory = factory.factory();
    std::vector<PlanningJob> jobs;
    jobs.push_back(commit_job(1));
    jobs.push_back(commit_job(2));
    int posts = 0;
    // Returning false says that the receiver is gone. With two commit jobs queued, a count of one
    // shows that the pass stops at the first refusal instead of trying to post the second text.
    EXPECT_FALSE(planning_pass_run(worker, std::move(jobs), [&](PlanningResult) {
        ++posts;
        return false;
    }));
    EXPECT_EQ(posts, 1);
}

} // namespace
} // namespace quarnel::agent
