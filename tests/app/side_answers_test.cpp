// The side question's steps in its window (late answers, the tool tally, safe text, the stars'
// order, the statistics line and its cost) and a job's usage in the totals and its item.
#include <gtest/gtest.h>

#include "app/limits/live_usage.h"
#include "app/side_answers.h"
#include "app/stream_state.h"
#include "app_fixture.h"
#include "app/side_question_state.h"
#include "app/models/models_state.h"
#include "session/app_event.h"

namespace quarnel::app {
namespace {

using app_test::AppFixture;

// These must equal the numbers that apply reads from the event's step field. The value 1 has no
// name here; the test of how an answer ended sends it as a plain number.
constexpr uint8_t RESULT = 0;
constexpr uint8_t ACCEPTED = 2;
constexpr uint8_t TOOL = 3;
constexpr uint8_t TEXT = 4;
constexpr uint8_t COMPLETE = 5;
constexpr uint8_t FAILED = 6;

session::AppEventSideAnswer step(uint8_t k, uint32_t number, std::string text = {})
{
    // The number goes into answer.request, which is matched against the question that is out; the
    // fixture's question is 7.
    session::AppEventSideAnswer event;
    event.step = k;
    event.answer.request = number;
    event.answer.text = std::move(text);
    return event;
}

// A window with question 7 out, asked on the session's own model.
struct SideFixture : AppFixture {
    SideFixture()
    {
        // Model and account are both set because an answer counts as the session's own only when
        // both agree; the cost tests depend on that.
        state().current_model = "m1";
        state().current_account = "openai";
        SideQuestionState& btw = *state().side_question;
        btw.open = true;
        btw.waiting = true;
        btw.request = 7;
        BtwExchange row;
        row.question = "what was that?";
        row.request = 7;
        btw.thread.push_back(row);
    }
    SideQuestionState& btw() { return *state().side_question; }
    // Refers to the last row inside the vector, so it needs a thread that is not empty, and a row
    // added later can invalidate the reference.
    BtwExchange& row() { return btw().thread.back(); }
    void send(session::AppEventSideAnswer event) { apply(std::move(event)); }
    // What the window's stop key leaves (keys/side_question_keys.h): the row closed in place.
    void stop()
    {
        // The question's number is kept beside the flag, so steps that still arrive for it can be
        // recognised as belonging to the stopped one.
        btw().stopped = true;
        btw().stopped_request = btw().request;
        row().answer += row().answer.empty() ? "stopped" : " \u00B7 stopped";
        row().state = BTW_WHOLE;
    }
};

TEST(SideAnswers, AnswersOutsideTheQuestionOutAreIgnored)
{
    struct Case {
        const char* name;
        bool waiting;
        bool rows;
        uint32_t number;
    };
    // Each case breaks exactly one condition for accepting a step and leaves the others as the
    // fixture set them.
    const Case cases[] = {
        {"another number", true, true, 6},
        {"nothing waited for", false, true, 7},
        {"no rows", true, false, 7},
    };
    for (const Case& c : cases) {
        SideFixture f;
        f.btw().waiting = c.waiting;
        if (!c.rows)
            f.btw().thread.clear();
        // Text would change the answer and a failure would change the state and end the wait, so
        // sending both shows that neither kind gets through.
        f.send(step(TEXT, c.number, "late"));
        f.send(step(FAILED, c.number, "late"));
        if (c.rows) {
            EXPECT_EQ(f.row().answer, "") << c.name;
            EXPECT_EQ(f.row().state, BTW_ASKING) << c.name;
        }
        EXPECT_EQ(f.btw().waiting, c.waiting) << c.name;
    }
}

TEST(SideAnswers, StepsMoveTheRowAndTheToolsAreTallied)
{
    SideFixture f;
    f.send(step(ACCEPTED, 7));
    EXPECT_EQ(f.row().state, BTW_THINKING);
    f.send(step(TOOL, 7, "read"));
    EXPECT_EQ(f.row().state, BTW_WORKING);
    // After a single call the activity names only the tool. The tally joins it once there are more
    // calls, as the later expectation shows.
    EXPECT_EQ(f.row().activity, "reading read\u2026");
    f.send(step(TOOL, 7, "grep"));
    f.send(step(TOOL, 7, "read"));
    EXPECT_EQ(f.row().tally_text, "read \u00D72, grep \u00D71");
    EXPECT_EQ(f.row().activity, "reading read\u2026 \u00B7 read \u00D72, grep \u00D71");
    // The answer as received, and its terminal-safe form: line feeds kept, carriage returns
    // dropped, an escape shown as text.
    f.send(step(TEXT, 7, "one\r\ntwo "));
    f.send(step(TEXT, 7, "\x1b[2Jthree"));
    EXPECT_EQ(f.row().state, BTW_WAITING);
    // The pieces are joined unchanged here, carriage return and escape included; only the display
    // copy beside it is made safe for the terminal.
    EXPECT_EQ(f.row().answer_raw, "one\r\ntwo \x1b[2Jthree");
    EXPECT_EQ(f.row().answer, "one\ntwo ^[[2Jthree");
}

TEST(SideAnswers, TheResultOrdersSuggestionsByStarsAndWritesTheStatistics)
{
    SideFixture f;
    // The result must let go of the shared cancel flag, as there is nothing left to cancel.
    f.btw().cancel = std::make_shared<std::atomic<bool>>(false);
    f.send(step(TOOL, 7, "read"));
    session::AppEventSideAnswer result = step(RESULT, 7);
    // The stars before each text are its rating and are removed from it. "check the log" has none
    // and gets 0, so it comes last although it arrived third.
    result.answer.items = {"* first one", "*** three", "check the log", "* second one", ""};
    result.model = "m1";
    result.account = "openai";
    // Input includes the cached tokens, so the share is 10,000 * 100 / 12,345. Counts are
    // shortened to one decimal, 12.3k, and the time is cut, not rounded: 3,456 ms gives 3.4 s.
    result.usage.input = 12'345;
    result.usage.cache_read = 10'000;
    result.usage.output = 420;
    result.elapsed_ms = 3'456;
    f.send(std::move(result));
    EXPECT_EQ(f.row().state, BTW_WHOLE);
    EXPECT_FALSE(f.btw().waiting);
    EXPECT_EQ(f.btw().cancel, nullptr);
    // More stars first; equal ones keep the order they came in; the list stops at an empty one.
    EXPECT_EQ(f.btw().choices, (std::vector<std::string>{"three", "first one", "second one", "check the log"}));
    // Ratings run parallel to choices, index by index, so both must be reordered together. The
    // width is the highest rating, three stars here.
    EXPECT_EQ(f.btw().ratings, (std::vector<uint8_t>{3, 1, 1, 0}));
    EXPECT_EQ(f.btw().rating_width, 3);
    // 10,000 of 12,345 cached is 81 per cent by integer division; no price row, no cost.
    EXPECT_EQ(f.row().note, "input 12.3k, 81% cached \u00B7 answer 420 \u00B7 3.4 s \u00B7 reading read\u2026");
    EXPECT_EQ(f.state().models->live_usage.usage.input, 12'345u);
}

TEST(SideAnswers, TheCostCountsByWhoAnswered)
{
    struct Case {
        const char* name;
        const char* account;
        std::optional<uint64_t> billed;
        bool priced; // the live usage knows the model's price row: 4 cents for 100 input tokens
        const char* cost_text; // in the line, none: no cost shown
        uint64_t live_cost;
        uint64_t live_input; // a priced answer on the session's own model counts its tokens too
    };
    // One cent is 10,000,000,000 units: the price row's 400,000,000 times 100 input tokens makes
    // the four cents expected here. The reported 4,000,000,000 is thus under a cent. A reported
    // cost adds money but no tokens to the live usage; without one, an answer on the session's own
    // model adds its 100 tokens, priced or not.
    const Case cases[] = {
        {"own model, a reported cost under a cent", "openai", 4'000'000'000, false, " \u00B7 <$0.01 \u00B7",
         4'000'000'000, 0},
        {"own model, a reported cost wins over the price row", "openai", 1 * PICO_PER_CENT, true,
         " \u00B7 ~$0.01 \u00B7", 1 * PICO_PER_CENT, 0},
        {"own model, priced by its row", "openai", std::nullopt, true, " \u00B7 ~$0.04 \u00B7", 4 * PICO_PER_CENT, 100},
        {"own model, no price and nothing reported", "openai", std::nullopt, false, nullptr, 0, 100},
        {"another account, its reported cost", "other", 4 * PICO_PER_CENT, true, " \u00B7 ~$0.04 \u00B7",
         4 * PICO_PER_CENT, 0},
        {"another account, no reported cost", "other", std::nullopt, true, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SideFixture f;
        // The live usage must name the same model and account as the session, or the answer would
        // not be priced by its row.
        f.state().models->live_usage.model = "m1";
        f.state().models->live_usage.account = "openai";
        if (c.priced)
            f.state().models->live_usage.prices = accounts::CatalogPrices{400'000'000, 0, 0};
        session::AppEventSideAnswer result = step(RESULT, 7);
        result.model = "m1";
        result.account = c.account;
        result.usage.input = 100;
        result.usage.output = 10;
        result.usage.billed = c.billed;
        result.elapsed_ms = 900;
        f.send(std::move(result));
        const std::string& note = f.row().note;
        // The expected cost includes the separators on both sides, which fixes its place inside
        // the line. Without a cost the whole line is compared, so a stray separator would fail as
        // well.
        if (c.cost_text)
            EXPECT_NE(note.find(c.cost_text), std::string::npos) << c.name << ": " << note;
        else
            EXPECT_EQ(note, "input 100 \u00B7 answer 10 \u00B7 0.9 s") << c.name;
        EXPECT_EQ(f.state().models->live_usage.cost, c.live_cost) << c.name;
        // An answer without a price leaves the cost unknown, not known to be zero, even where its
        // tokens were counted.
        EXPECT_EQ(f.state().models->live_usage.cost_known, c.live_cost != 0) << c.name;
        EXPECT_EQ(f.state().models->live_usage.usage.input, c.live_input) << c.name;
    }
}

TEST(SideAnswers, HowTheAnswerEndedClosesTheLine)
{
    SideFixture f;
    // This step closes the question with a statistics line as a result does. The ending adds the
    // last part, and as no tokens were cached the share is left out.
    session::AppEventSideAnswer result = step(1, 7);
    result.ending = session::SideAnswerEnding::WantedTool;
    result.wanted_tool = "bash";
    f.send(std::move(result));
    EXPECT_EQ(f.row().note, "input 0 \u00B7 answer 0 \u00B7 0.0 s \u00B7 it wanted to run bash: a side question only reads");
}

TEST(SideAnswers, AFailureWritesWhyAndDropsTheSuggestions)
{
    SideFixture f;
    // Suggestions from an earlier answer are planted first, since a failure must clear them and
    // not leave them under the failed row.
    f.btw().choices = {"old"};
    f.btw().ratings = {1};
    f.send(step(FAILED, 7, "the provider said no\x1b[0m"));
    EXPECT_EQ(f.row().state, BTW_FAILED);
    EXPECT_EQ(f.row().note, "no answer: the provider said no^[[0m");
    EXPECT_TRUE(f.btw().choices.empty());
    EXPECT_FALSE(f.btw().waiting);
}

TEST(SideAnswers, AStoppedQuestionShowsNothingMoreAndEndsQuietly)
{
    SideFixture f;
    f.send(step(TEXT, 7, "partial"));
    f.stop();
    // Copied before the late steps are sent, so the comparison is with the row as the stop left
    // it.
    const std::string cut = f.row().answer;
    EXPECT_EQ(cut, "partial \u00B7 stopped");
    f.send(step(TEXT, 7, " more"));
    f.send(step(TOOL, 7, "read"));
    EXPECT_EQ(f.row().answer, cut);
    EXPECT_EQ(f.row().activity, "");
    session::AppEventSideAnswer complete = step(COMPLETE, 7);
    // The completion brings a suggestion on purpose: for a stopped question it must be dropped,
    // while the completion still clears the stop.
    complete.answer.items = {"** an idea"};
    f.send(std::move(complete));
    EXPECT_EQ(f.row().state, BTW_WHOLE);
    EXPECT_FALSE(f.btw().stopped);
    EXPECT_TRUE(f.btw().choices.empty());

    // The stopped question's result still tells what it cost and how it ended.
    SideFixture r;
    // Stopped before any text came, so the row holds just "stopped" with no separator. The result
    // then fills the note and leaves the answer alone.
    r.stop();
    r.btw().waiting = true;
    session::AppEventSideAnswer result = step(RESULT, 7);
    result.ending = session::SideAnswerEnding::Stopped;
    result.usage.output = 5;
    r.send(std::move(result));
    EXPECT_EQ(r.row().answer, "stopped");
    EXPECT_EQ(r.row().note, "input 0 \u00B7 answer 5 \u00B7 0.0 s \u00B7 stopped");

    // A stopped question that fails leaves its row as the cut left it.
    SideFixture g;
    g.stop();
    // Unlike a failure of a live question, this one writes no reason and keeps the row whole; it
    // only clears the stop.
    g.send(step(FAILED, 7, "cancelled"));
    EXPECT_EQ(g.row().state, BTW_WHOLE);
    EXPECT_FALSE(g.btw().stopped);
    EXPECT_EQ(g.row().note, "");
}

// ---- job usage ----

session::AppEventJobUsage exchange(uint64_t job, uint64_t input, uint64_t output, std::optional<uint64_t> billed)
{
    session::AppEventJobUsage event;
    event.job = job;
    event.kind = session::JOB_USAGE_EXCHANGE;
    // Model and account are joined by "@". The tests set the session to m1 and openai so that this
    // exchange counts for the live usage too.
    event.model = "m1@openai";
    event.usage.input = input;
    event.usage.output = output;
    event.usage.billed = billed;
    return event;
}

TEST(JobUsage, AnExchangeGrowsTheTotalsAndTheRunningTurnLeavesItOut)
{
    for (const bool running : {false, true}) {
        AppFixture f;
        f.state().current_model = "m1";
        f.state().current_account = "openai";
        f.state().turn_running = running ? 1 : 0;
        // Total and baseline start equal, so the turn's own cost is zero. With a turn running, the
        // job's seven cents raise the baseline too and that difference stays zero.
        f.state().stream->cost.total = 5;
        f.state().stream->turn_cost_base = 5;
        f.apply(exchange(3, 1'000, 200, 7 * PICO_PER_CENT));
        EXPECT_EQ(f.state().turn_usage_totals.input, 1'000u);
        EXPECT_EQ(f.state().turn_usage_totals.output, 200u);
        EXPECT_EQ(f.state().session_cost, 5 + 7 * PICO_PER_CENT);
        EXPECT_EQ(f.state().models->live_usage.cost, 7 * PICO_PER_CENT);
        // The turn's own summary is its cost above the baseline: the job's share is not in it.
        EXPECT_EQ(f.state().stream->turn_cost_base, running ? 5 + 7 * PICO_PER_CENT : 5) << running;
        // The turn's own input count takes the job's tokens only while a turn runs; the totals
        // above grow either way.
        EXPECT_EQ(f.state().usage_in, running ? 1'000u : 0u);
        // No live item has that number: nothing else changed.
        EXPECT_TRUE(f.state().transcript.empty());
    }
}

TEST(JobUsage, WebCallsMarkTheCostPartialAndOtherToolsDoNot)
{
    for (const char* tool : {"web_fetch", "web_search", "read"}) {
        AppFixture f;
        session::AppEventJobUsage call;
        call.job = 1;
        call.kind = session::JOB_USAGE_TOOL_CALL;
        // For a tool call the text field carries the tool's name, and the name alone decides
        // whether the cost becomes partial.
        call.text = tool;
        f.apply(std::move(call));
        const bool web = std::string_view(tool).starts_with("web_");
        EXPECT_EQ(f.state().stream->web_cost_unknown, web) << tool;
        EXPECT_EQ(f.state().stream->turn_usage.cost_partial, web) << tool;
        // A tool call reports no tokens of its own, so the totals must still equal an empty usage.
        EXPECT_EQ(f.state().turn_usage_totals, ai::Usage{}) << tool;
    }
}

TEST(JobUsage, TheJobsItemSumsItsUsageAndShowsItsTokensAndCost)
{
    AppFixture f;
    f.state().current_model = "m1";
    f.state().current_account = "openai";
    JobRecord item;
    item.title = "subagent";
    item.job_number = 4;
    f.state().running_jobs.push_back(item);
    // A second item that differs only in its number shows that usage is matched by job number, not
    // by title or position.
    JobRecord other = item;
    other.job_number = 5;
    f.state().running_jobs.push_back(other);

    f.apply(exchange(4, 1'500, 300, std::nullopt));
    // No price row and no reported cost: the tokens alone.
    EXPECT_EQ(f.state().running_jobs[0].status_text, "1.8k tok");
    // The item adds up its exchanges: 1,500 + 300 and then 500 more make 2,300 tokens, shown as
    // 2.3k. The cost is that of this second exchange alone, since the first had none to add.
    f.apply(exchange(4, 500, 0, 3 * PICO_PER_CENT));
    EXPECT_EQ(f.state().running_jobs[0].usage.input, 2'000u);
    EXPECT_EQ(f.state().running_jobs[0].status_text, "2.3k tok \u00B7 ~$0.03");
    EXPECT_EQ(f.state().running_jobs[1].status_text, "");
    EXPECT_EQ(f.state().running_jobs[1].usage, ai::Usage{});
}

} // namespace
} // namespace quarnel::app
