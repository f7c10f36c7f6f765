// `/council`: the refusals and their notices, the seats from the person's "@" words or the
// settings, the request's waiting item and title, the action the worker turns into its job; and
// the answer that takes the item's place in the transcript.
#include <gtest/gtest.h>

#include "app/advice_requests.h"
#include "app/app_hooks.h"
#include "keys/commands/council_command.h"
#include "keys/slash_dispatch.h"

#include <algorithm>

namespace quarnel::keys {
namespace {

struct CouncilCommand : ::testing::Test {
    app::AppState state;

    KeyOutcome run(std::string_view text)
    {
        std::optional<KeyOutcome> out = slash_dispatch(state, text);
        EXPECT_TRUE(out.has_value()) << text;
        return out.value_or(outcome(OUTCOME_NOTHING));
    }
    bool shown(std::string_view text) const
    {
        return std::any_of(state.transcript.begin(), state.transcript.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
};

TEST_F(CouncilCommand, RefusalsConveneNothing)
{
    struct Case {
        const char* line;
        std::vector<std::string> council;
        uint8_t turn;
        std::string_view notice;
    };
    const Case cases[] = {
        {"/council", {"a@openai", "b@openai"}, 0, TEXT_COUNCIL_WHAT},
        {"/council   \t", {"a@openai", "b@openai"}, 0, TEXT_COUNCIL_WHAT},
        {"/council which way?", {}, 0, "the council needs two different models"},
        {"/council which way?", {"a@openai", "b@openai"}, 2, TEXT_STILL_STOPPING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        app::AppState fresh;
        fresh.settings.council = c.council;
        fresh.turn_running = c.turn;
        const std::optional<KeyOutcome> out = slash_dispatch(fresh, c.line);
        ASSERT_TRUE(out.has_value());
        EXPECT_NE(out->variant, OUTCOME_CONVENE_COUNCIL);
        const bool said = std::any_of(fresh.transcript.begin(), fresh.transcript.end(),
                                      [&](const std::string& line) { return line.find(c.notice) != std::string::npos; });
        EXPECT_TRUE(said) << (fresh.transcript.empty() ? "" : fresh.transcript.back());
        EXPECT_EQ(fresh.advice->counter, 0u);
        EXPECT_TRUE(fresh.advice->pending.empty());
    }
}

TEST_F(CouncilCommand, TheSeatsAndTheQuestionGoToTheWorker)
{
    state.settings.council = {"a@openai", "b@openai"};
    KeyOutcome out = run("/council  which way?  ");
    ASSERT_EQ(out.variant, OUTCOME_CONVENE_COUNCIL);
    EXPECT_EQ(out.numbers, std::vector<int64_t>{1});
    EXPECT_EQ(out.texts, (std::vector<std::string>{"which way?", "a@openai", "b@openai"}));
    ASSERT_EQ(state.advice->pending.size(), 1u);
    EXPECT_EQ(state.advice->pending[0].title, "council 2 models \xc2\xb7 \xc2\xabwhich way?\xc2\xbb");
    EXPECT_EQ(state.advice->pending[0].source, "council");

    // Models named before the question sit instead of the lists; the next request is number 2,
    // asked while a turn runs.
    state.turn_running = 1;
    out = run("/council c@openai d@openai e@openai is it safe?");
    ASSERT_EQ(out.variant, OUTCOME_CONVENE_COUNCIL);
    EXPECT_EQ(out.numbers, std::vector<int64_t>{2});
    EXPECT_EQ(out.texts, (std::vector<std::string>{"is it safe?", "c@openai", "d@openai", "e@openai"}));
    EXPECT_EQ(state.flash_text, std::string(TEXT_COUNCIL_AFTER_TURN));

    // More than six named: six sit, and the person is told.
    out = run("/council m1@openai m2@openai m3@openai m4@openai m5@openai m6@openai m7@openai m8@openai q?");
    ASSERT_EQ(out.variant, OUTCOME_CONVENE_COUNCIL);
    EXPECT_EQ(out.texts.size(), 7u);
    EXPECT_TRUE(shown("the council seats six at most"));
    EXPECT_TRUE(state.advice->pending.back().title.starts_with("council 6 models"));
}

TEST(AdviceRequests, ACouncilReportIsShownWithoutItsHeaderLine)
{
    const std::string note = "[These are other models' opinions, not verified facts: check them against the code.]";
    const std::string report = "[Council of 2 models on the question \"which way?\"]\n## Round 1\nbody\n" + note;
    // The rounds and the synthesis; the header and the closing note are not shown.
    EXPECT_EQ(app::advice_shown_text(report), "## Round 1\nbody\n");
    // Too short, or without the header's end: whole.
    const std::string short_one = "[Council of " + std::string(83, 'x');
    ASSERT_EQ(short_one.size(), 95u);
    EXPECT_EQ(app::advice_shown_text(short_one), short_one);
    const std::string no_break = "[Council of 2 models on the question which way; no closing quote here at all]" + note;
    EXPECT_EQ(app::advice_shown_text(no_break), no_break);
    EXPECT_EQ(app::advice_shown_text("plain advice"), "plain advice");
}

TEST(AdviceRequests, AnswersTakeTheirOwnItemsPlace)
{
    app::AppState state;
    app::AppHooks hooks;
    std::vector<std::pair<std::string, std::string>> opinions;
    hooks.opinion_show = [&](app::AppState&, std::string_view label, std::string_view text) {
        opinions.emplace_back(label, text);
    };
    const uint32_t first = app::advice_item_push(*state.advice, "council 2 models · «one»", "one", "council");
    const uint32_t second = app::advice_item_push(*state.advice, "council 3 models · «two»", "two", "council");
    // Answered in the opposite order: each finds its own item by its number.
    app::advice_answer_apply(state, hooks, second, false, "answer two");
    ASSERT_EQ(state.advice->pending.size(), 1u);
    EXPECT_EQ(state.advice->pending[0].id, first);
    app::advice_answer_apply(state, hooks, first, true, "the council did not sit: fewer than two members answered (1/2)");
    EXPECT_TRUE(state.advice->pending.empty());
    const auto has = [&](std::string_view text) {
        return std::any_of(state.transcript.begin(), state.transcript.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("council 2 models · «one»: the council did not sit"));
    // An answer nobody waits for is still shown, as the advisor's.
    app::advice_answer_apply(state, hooks, 99, false, "late words");
    EXPECT_EQ(opinions, (std::vector<std::pair<std::string, std::string>>{
                            {"council 3 models · «two»", "answer two"}, {"advisor", "late words"}}));
    // Without the transcript's drawing the answer is still a notice.
    app::advice_answer_apply(state, app::AppHooks{}, 100, false, "plain words");
    EXPECT_TRUE(has("plain words"));
}

} // namespace
} // namespace quarnel::keys
