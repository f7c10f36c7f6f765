/*
 * Checks a council from seating to final report. The seats and the question are first worked out
 * from configured members, a fallback list and the person's words. A round then runs a seat runner
 * per model and gathers replies in seat order, while a stop probe and a time limit can end a seat
 * early. A full sitting chains two rounds and a synthesis, and ends early when too few seats
 * answer. The runners here are lambdas, so no model is called.
 */
#include "session/task/council.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

using namespace quarnel::session;
using quarnel::agent::TaskOutcome;

TEST(CouncilSeat, WhoSits)
{
    // When error is set, the seating has to fail with exactly that text and the seats, question
    // and truncated fields are not looked at.
    struct Case {
        const char* name;
        std::vector<std::string> members, fallback;
        std::string words;
        bool named;
        std::vector<std::string> seats;
        std::string question;
        bool truncated;
        std::string error;
    };
    // Leading words with an @ are taken as seats, and the first word without one starts the
    // question, so "gpt what now?" seats nobody new. Duplicates are merged before the count:
    // x@openai twice is one seat, which is under the minimum of two. A list of seven is cut to its
    // first six and marked truncated. With named off, the same words stay whole as the question.
    const std::vector<Case> cases = {
        {"named seats win", {"a@openai", "b@openai"}, {}, "x@openai  y@anthropic\tz@openai what now?", true,
         {"x@openai", "y@anthropic", "z@openai"}, "what now?", false, ""},
        {"a bare name is the question", {"a@openai", "b@openai"}, {}, "gpt what now?", true, {"a@openai", "b@openai"},
         "gpt what now?", false, ""},
        {"the same seat twice counts once", {"a@openai", "b@openai"}, {}, "x@openai x@openai q", true, {}, "", false,
         std::string(TEXT_COUNCIL_TWO_MODELS)},
        {"members only", {"x@openai"}, {}, "x@openai y@openai", true, {}, "", false, std::string(TEXT_COUNCIL_QUESTION)},
        {"empty words", {"a@openai", "b@openai"}, {}, "   ", true, {}, "", false, std::string(TEXT_COUNCIL_QUESTION)},
        {"fallback when no members", {}, {"c@openai", "d@openai"}, "q", true, {"c@openai", "d@openai"}, "q", false, ""},
        {"nobody", {}, {}, "q", true, {}, "", false, std::string(TEXT_COUNCIL_TWO_MODELS)},
        {"seven members", {"a@x", "b@x", "c@x", "d@x", "e@x", "f@x", "g@x"}, {}, "q", true,
         {"a@x", "b@x", "c@x", "d@x", "e@x", "f@x"}, "q", true, ""},
        {"the model's council takes no names", {"a@openai", "b@openai"}, {}, "x@openai y@openai which?", false,
         {"a@openai", "b@openai"}, "x@openai y@openai which?", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto seating = council_convene_seat(c.members, c.fallback, c.words, c.named);
        if (!c.error.empty()) {
            EXPECT_EQ(seating, std::unexpected(c.error));
            continue;
        }
        // The seating may be read through the arrow below just when it holds a value.
        ASSERT_TRUE(seating) << seating.error();
        EXPECT_EQ(seating->seats, c.seats);
        EXPECT_EQ(seating->question, c.question);
        EXPECT_EQ(seating->truncated, c.truncated);
    }
}

TEST(CouncilReplies, ClipNormaliseAndHeadings)
{
    EXPECT_EQ(quarnel::agent::council_answer_cut("  short  "), "short");
    TaskOutcome outcome;
    outcome.text = "subagent finished but answered nothing";
    // The leading word subagent is cut so that the rest reads well after "did not answer: ". The
    // false says that this text is no answer, though the outcome's kind was not set to Error here.
    EXPECT_EQ(council_answer_normalise(outcome), std::pair(false, std::string("finished but answered nothing")));
    outcome.kind = TaskOutcome::Kind::Error;
    outcome.text = "subagent failed: x";
    EXPECT_EQ(council_answer_normalise(outcome), std::pair(false, std::string("failed: x")));
    outcome.text = "timeout: y";
    // Without that leading word the text stays as it is.
    EXPECT_EQ(council_answer_normalise(outcome), std::pair(false, std::string("timeout: y")));
    // A reply line that starts with # gets a space in front, so it cannot pass for one of the
    // report's own headings.
    EXPECT_EQ(council_replies_append({{"m1", "a\n# heading\nb"}, {"m2", "c"}}), "### m1\na\n # heading\nb\n### m2\nc\n");
}

// The kind keeps its default value; the status ready marks the text as an answer.
TaskOutcome answered(std::string text)
{
    TaskOutcome outcome;
    outcome.status = "ready";
    outcome.text = std::move(text);
    return outcome;
}

TaskOutcome failed(std::string text)
{
    TaskOutcome outcome;
    outcome.kind = TaskOutcome::Kind::Error;
    outcome.status = "failed";
    outcome.text = std::move(text);
    return outcome;
}

TEST(CouncilRound, OneLaneRunsSeatsOneAfterAnother)
{
    // Guards the two counters below, since a round may call the runner from more than one thread.
    std::mutex lock;
    int running = 0;
    int most = 0;
    std::vector<std::string> lines;
    const CouncilSeatRunner runner = [&](const std::string& model, const std::string&, const TaskStopProbe&,
                                         const TaskRunSink&) {
        {
            std::lock_guard hold(lock);
            // The peak is taken right after this seat is counted in, so two seats running together
            // would give 2.
            most = std::max(most, ++running);
        }
        // The pause holds the seat open long enough for an overlap to show.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        {
            std::lock_guard hold(lock);
            --running;
        }
        return model == "b" ? failed("subagent failed: boom") : answered(model + " says");
    };
    const CouncilRoundResult result = council_round_run(
        {"a", "b", "c"}, {"p", "p", "p"}, 1, 0, [] { return uint64_t(60); }, runner, nullptr,
        [&](const quarnel::agent::TaskEvent& event) {
            // The sink receives several kinds of event; just the harness progress lines are kept
            // for the checks below.
            if (const auto* progress = std::get_if<quarnel::agent::ProgressEvent>(&event))
                if (const auto* line = progress->as<quarnel::agent::ProgressHarness>())
                    lines.push_back(line->text);
        });
    EXPECT_EQ(most, 1);
    EXPECT_EQ(result.answered, 2u);
    // The failed seat keeps its place, with its reason cleaned of "subagent" and put after "did
    // not answer: ". It is left out of the answered count, hence 2 of 3.
    EXPECT_EQ(result.replies, (std::vector<CouncilReply>{{"a", "a says"}, {"b", "did not answer: failed: boom"},
                                                         {"c", "c says"}}));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("1/3 · round 1 · ")) << lines[0];
    EXPECT_TRUE(lines[2].starts_with("3/3 · round 1 · ")) << lines[2];
}

TEST(CouncilRound, AStopBeforeASeatRunsAnswersCancelled)
{
    const CouncilSeatRunner runner = [&](const std::string&, const std::string&, const TaskStopProbe& stop,
                                         const TaskRunSink&) {
        // The wait is bounded at 500 looks of 10 ms, about five seconds, so a stop that does not
        // arrive fails the test instead of hanging it.
        for (int i = 0; i < 500 && !stop(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return failed("cancelled");
    };
    // The outer stop probe says yes from the very start.
    const CouncilRoundResult result =
        council_round_run({"a", "b"}, {"p", "p"}, 1, 1, [] { return uint64_t(60); }, runner, [] { return true; }, nullptr);
    EXPECT_EQ(result.answered, 0u);
    EXPECT_EQ(result.replies[1].text, "did not answer: cancelled");
}

// The time limit is asked at every look: lowered while a seat runs, it stops that seat.
TEST(CouncilRound, ALimitLoweredWhileASeatRunsStopsIt)
{
    // Atomic because the runner writes it while the round may read it from another thread.
    std::atomic<uint64_t> limit{3600};
    const CouncilSeatRunner runner = [&](const std::string&, const std::string&, const TaskStopProbe& stop,
                                         const TaskRunSink&) {
        // The first look is made under the limit of 3600 seconds and must say no. This shows that
        // the later stop comes from the new limit.
        const bool stopped_at_start = stop();
        limit = 0;
        for (int i = 0; i < 500 && !stop(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The runner reports through its answer text, so the check below can tell a stop from a
        // wait that ran out.
        return answered(!stopped_at_start && stop() ? "stopped by the new limit" : "ran on");
    };
    const CouncilRoundResult result =
        council_round_run({"a"}, {"p"}, 1, 1, [&] { return limit.load(); }, runner, nullptr, nullptr);
    ASSERT_EQ(result.replies.size(), 1u);
    EXPECT_EQ(result.replies[0].text, "stopped by the new limit");
    // A missing limit function must not act as a limit of zero.
    EXPECT_FALSE(council_time_passed(std::chrono::steady_clock::now(), {})) << "empty: the default hour";
}

TEST(CouncilConvene, TwoRoundsAndASynthesis)
{
    TaskToolContext context;
    context.council.available = true;
    // With three lanes the runner may be entered by several seats at once, so the prompts are
    // stored under this lock.
    std::mutex lock;
    std::vector<std::string> prompts;
    const CouncilSeatRunner runner = [&](const std::string& model, const std::string& prompt, const TaskStopProbe&,
                                         const TaskRunSink&) {
        {
            std::lock_guard hold(lock);
            prompts.push_back(model + "|" + prompt);
        }
        // Seat c fails in the first round alone. The round two mark in the prompt is how the
        // runner tells the rounds apart.
        if (model == "c" && prompt.find(std::string(COUNCIL_ROUND_TWO_MARK)) == std::string::npos)
            return failed("subagent ran out of time");
        // The leading # makes the report show that headings inside answers are defused in both the
        // rounds and the synthesis.
        return answered("# " + model + " thinks");
    };
    CouncilRequest request;
    request.question = "  which way?  ";
    request.seats = {"a", "b", "c"};
    // The synthesis goes to this model, which holds no seat.
    request.session_model = "s";
    request.lanes = 3;
    const std::expected<std::string, std::string> report = council_convene(context, request, nullptr, nullptr, runner);
    ASSERT_TRUE(report) << report.error();
    // The question is trimmed in the title, and the seats are listed in request order whatever
    // order they finished in.
    EXPECT_TRUE(report->starts_with("[Council of 3 models on the question \"which way?\"]\n## Round 1 — positions\n"
                                    "### a\n # a thinks\n### b\n # b thinks\n### c\ndid not answer: ran out of time\n"
                                    "## Round 2 — critique\n"))
        << *report;
    EXPECT_NE(report->find("## Synthesis — s\n # s thinks\n[These are other models' opinions"), std::string::npos)
        << *report;
    // The failed seat still sits in round two, its own text the line saying it did not answer.
    bool seen = false;
    // The whole list is searched because seats running side by side may store their prompts in any
    // order.
    for (const std::string& prompt : prompts)
        if (prompt.starts_with("c|") && prompt.find("Your reply in the first round:\ndid not answer: ran out of time") !=
                                            std::string::npos)
            seen = true;
    EXPECT_TRUE(seen);
}

TEST(CouncilConvene, FewerThanTwoAnswersEndTheSitting)
{
    TaskToolContext context;
    context.council.available = true;
    int runs = 0;
    const CouncilSeatRunner runner = [&](const std::string& model, const std::string&, const TaskStopProbe&,
                                         const TaskRunSink&) {
        ++runs;
        return model == "a" ? answered("yes") : failed("no");
    };
    CouncilRequest request;
    request.question = "q";
    request.seats = {"a", "b"};
    EXPECT_EQ(council_convene(context, request, nullptr, nullptr, runner),
              std::unexpected(std::string("the council did not sit: fewer than two members answered (1/2)")));
    // One run per seat and no more: a second round or a synthesis would have raised the count.
    EXPECT_EQ(runs, 2);
}

} // namespace
