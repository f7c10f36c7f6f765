// `/next` and `/recap` through the dispatcher: the refusals, the request they hand on, the
// next-step window's lines and hints, its return once nothing covers the screen, its keys, and
// the digest of the person's requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/pair_record.h"
#include "app/stream_state.h"
#include "keys/commands/next_recap_commands.h"
#include "keys/outcome_effect.h"
#include "keys/slash_dispatch.h"
#include "state/lang/lang.h"
#include "app/followups_state.h"
#include "app/app_effect.h"

namespace quarnel::keys {
namespace {

// Drives `/next` and `/recap` through the slash dispatcher on an in-memory state, then checks the
// returned outcome and what the state holds afterwards. The usual path is `converse`, which gives
// the session the prompt both commands need, then `run`, then `answer` in place of the worker, and
// last a window key or a reopen check. `answer` writes into the card that an accepted `/next`
// leaves in `state.open_question`, so it must come after one. The request, the shown step, the
// earlier steps and the cancel flag are all reached through that card. The UI language is shared
// beyond the fixture, so a test that changes it sets it back. The digest test at the end works on
// a bare log.
struct NextRecapCommands : ::testing::Test {
    app::AppState state;

    // A line the dispatcher does not take yields an empty optional. That is recorded as a failure
    // naming the line, and the test goes on with OUTCOME_NOTHING instead of dereferencing nothing.
    KeyOutcome run(std::string_view text)
    {
        std::optional<KeyOutcome> out = slash_dispatch(state, text);
        EXPECT_TRUE(out.has_value()) << text;
        return out.value_or(outcome(OUTCOME_NOTHING));
    }
    // One prompt is enough to lift the empty-session refusals. Its text comes back later as the
    // language sample of `/next` and as the first request in the recap context, so changing it
    // here breaks those checks.
    void converse() { state.output_log.items.push_back({render::TranscriptItemKind::Prompt, "fix the parser"}); }
    // An empty transcript gives an empty string, so a missing notice fails the search in the
    // caller rather than calling `back()` on an empty container.
    std::string last_notice() const { return state.transcript.empty() ? std::string() : state.transcript.back(); }
    // Texts only, in window order; blank separator rows count as entries, which matters where a
    // test picks an entry by index.
    std::vector<std::string> sheet_texts() const
    {
        std::vector<std::string> texts;
        for (const app::SheetEntry& entry : state.sheet_view.entries)
            texts.push_back(entry.text);
        return texts;
    }
    // The answer of the request in flight, as the worker's event gives it.
    void answer(agent::NextStepAnswer step)
    {
        // Binds the card by reference and needs one to be there: without an accepted `/next`
        // before it this dereferences an empty `open_question`.
        app::NextStepCard& card = *state.open_question;
        card.worker_held = false;
        // The prompt is copied before the next line moves `step` into the result; in the other
        // order the proposal would be read from a moved-from answer.
        card.proposal = step.prompt;
        card.result = std::move(step);
        // Redraws at once, because the tests read the sheet's entries and hint, not the card.
        next_step_window(state);
    }
};

TEST_F(NextRecapCommands, RefusalsComeBeforeAnyRequest)
{
    // REDRAW is the mark of a refusal here: the notice has to be painted, but no request is handed
    // on. An accepted line gives OUTCOME_NEXT_STEP or OUTCOME_RECAP instead.
    EXPECT_EQ(run("/next").variant, OUTCOME_REDRAW);
    EXPECT_NE(last_notice().find("Nothing in this session yet"), std::string::npos) << last_notice();
    run("/recap");
    EXPECT_NE(last_notice().find("recap: start a conversation first"), std::string::npos) << last_notice();
    converse();
    // The conversation exists by now, so the running turn is the one thing left that can refuse
    // `/next`.
    state.turn_running = 1;
    EXPECT_EQ(run("/next").variant, OUTCOME_REDRAW);
    EXPECT_NE(last_notice().find("Wait for the current turn to finish before running /next."), std::string::npos);
    // A refused `/next` must leave no card, or later code would take it for a request in flight.
    EXPECT_FALSE(state.open_question);
    state.turn_running = 0;
    // Sets by hand the flag that an accepted `/recap` raises, so the second-request refusal is
    // tested without a first request.
    state.recap_running = true;
    run("/recap");
    EXPECT_NE(last_notice().find("recap is already running"), std::string::npos) << last_notice();
}

// A running history fold, an Ultra cycle past its interview (or with its goal waiting) and a
// pair that is active or paused each keep /next from asking; a finished pair, a cycle still
// asking and a finished fold do not.
// In a Russian UI the refusals of an empty session are Russian.
TEST_F(NextRecapCommands, TheRefusalsOfAnEmptySessionAreRussianInARussianUi)
{
    state::set_ui_language(state::UiLanguage::Russian);
    run("/next");
    // Copied before `/recap` runs, since `last_notice` looks only at the newest transcript line.
    const std::string next = last_notice();
    run("/recap");
    const std::string recap = last_notice();
    // Back to English before the checks, so the tests that follow in this process and expect
    // English texts are not affected by how these end.
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_NE(next.find("В этой сессии пока ничего нет — сначала начните разговор."), std::string::npos) << next;
    EXPECT_NE(recap.find("recap: сначала начните разговор"), std::string::npos) << recap;
}

// Each row puts one obstacle into a session that could otherwise ask, and names the refusal
// expected from it. Rows with an empty refusal are the near misses, such as a finished fold beside
// a running one; they keep the conditions from growing too wide.
TEST_F(NextRecapCommands, AFoldAnUltraCycleAndAPairRefuseNext)
{
    const std::string wait = "Wait for the current turn to finish before running /next.";
    const std::string ultra = "/next is unavailable while an Ultra cycle is running.";
    const std::string pair = "/next is unavailable while /pair is active.";
    const struct {
        const char* name;
        std::function<void(app::AppState&)> set;
        std::string refusal; // empty: the request starts
    } cases[] = {
        {"fold", [](app::AppState& s) { s.running_jobs.push_back({"\u2261", {}, {}, false}); }, wait},
        {"fold finished", [](app::AppState& s) { s.running_jobs.push_back({"\u2261", {}, {}, true}); }, ""},
        {"approving", [](app::AppState& s) { s.cycle_state.phase = app::ULTRA_APPROVING; }, ultra},
        {"working", [](app::AppState& s) { s.cycle_state.phase = app::ULTRA_WORKING; }, ultra},
        {"judging", [](app::AppState& s) { s.cycle_state.phase = app::ULTRA_JUDGING; }, ultra},
        {"asking", [](app::AppState& s) { s.cycle_state.phase = app::ULTRA_ASKING; }, ""},
        {"asking with a goal",
         [](app::AppState& s) {
             // Same phase as the row before, which lets the request start; the proposed goal alone
             // turns it into a refusal.
             s.cycle_state.phase = app::ULTRA_ASKING;
             s.cycle_state.proposed_goal = "the tests pass";
         },
         ultra},
        {"pair active",
         [](app::AppState& s) {
             // The run has to be created before its phase can be set; a new state holds none.
             s.pair_state->run.emplace();
             s.pair_state->run->state.phase = agent::PairPhase::Active;
         },
         pair},
        {"pair paused",
         [](app::AppState& s) {
             s.pair_state->run.emplace();
             s.pair_state->run->state.phase = agent::PairPhase::Paused;
         },
         pair},
        {"pair done",
         [](app::AppState& s) {
             s.pair_state->run.emplace();
             s.pair_state->run->state.phase = agent::PairPhase::Done;
         },
         ""},
    };
    for (const auto& c : cases) {
        // A new state for each row, so a job or phase set by one row cannot cause the refusal
        // expected in the next.
        app::AppState fresh;
        fresh.output_log.items.push_back({render::TranscriptItemKind::Prompt, "fix the parser"});
        c.set(fresh);
        const std::optional<KeyOutcome> out = slash_dispatch(fresh, "/next");
        ASSERT_TRUE(out) << c.name;
        if (c.refusal.empty()) {
            EXPECT_EQ(out->variant, OUTCOME_NEXT_STEP) << c.name;
            // An accepted request has no refusal to look for, so the checks below are for refused
            // rows only.
            continue;
        }
        EXPECT_EQ(out->variant, OUTCOME_REDRAW) << c.name;
        EXPECT_FALSE(fresh.open_question) << c.name;
        // Stops here on an empty transcript, because the next check reads its last line.
        ASSERT_FALSE(fresh.transcript.empty()) << c.name;
        EXPECT_NE(fresh.transcript.back().find(c.refusal), std::string::npos) << c.name << ": " << fresh.transcript.back();
    }
}

TEST_F(NextRecapCommands, NextHandsOnItsRequestAndShowsTheWaitingWindow)
{
    converse();
    // Two jobs without the fold's mark: they do not hold `/next` back and reach the request as a
    // single line with their count.
    state.running_jobs.resize(2);
    // The names, the numbers and the bit mask are matched by position. "verify" takes the 3 and
    // bit 0, which is clear, giving {false, 3}; "ship" has no number, so it gets 0, and its bit 1
    // is set in 0b10, giving {true, 0}.
    state.follow_ups->held = app::FollowUpsState{{"verify", "ship"}, {3}, false, 0, 0, 0, 0b10};
    // The spaces around the focus are there on purpose: the request must carry "the parser"
    // without them.
    const KeyOutcome out = run("/next  the parser ");
    ASSERT_EQ(out.variant, OUTCOME_NEXT_STEP);
    EXPECT_EQ(out.numbers, (std::vector<int64_t>{1, 0}));
    ASSERT_TRUE(state.open_question);
    const agent::NextStepContext& request = state.open_question->request;
    EXPECT_EQ(request.focus, "the parser");
    EXPECT_EQ(request.jobs, std::vector<std::string>{"2 running background job(s)"});
    EXPECT_EQ(request.follow_ups, (std::vector<agent::NextFollowUp>{{"verify", false, 3}, {"ship", true, 0}}));
    EXPECT_EQ(request.language_samples, std::vector<std::string>{"fix the parser"});
    EXPECT_EQ(request.fallback_language, "English");
    // The window is filled by the command itself, before any answer exists, so the person sees at
    // once what is being decided and with which focus.
    EXPECT_EQ(sheet_texts(), (std::vector<std::string>{"Deciding the next concrete step from session state\xE2\x80\xA6",
                                                        "focus: the parser"}));
    EXPECT_EQ(state.sheet_view.hint, "Esc cancel");
    EXPECT_EQ(state.sheet_view.key_line, "Esc cancel");
    // The effect it becomes carries the numbers; the worker-side routing takes the card's request.
    const app::AppEffect effect = outcome_into_effect(state, {}, out);
    // The effect's index is compared with a constant, so the EFFECT_ constants have to stay in
    // step with the order of the effect's alternatives.
    EXPECT_EQ(effect.index(), app::EFFECT_NEXT_STEP);

    // Typed again without a focus while it runs: the same window, no new request.
    const std::shared_ptr<std::atomic<bool>> first = state.open_question->cancel;
    EXPECT_EQ(run("/next").variant, OUTCOME_REDRAW);
    // The repeated line must leave the running request alone, so its cancel flag is still down.
    EXPECT_FALSE(first->load());
    // With a focus: a new request, the first one cancelled.
    EXPECT_EQ(run("/next tests").variant, OUTCOME_NEXT_STEP);
    // Read through the test's own shared pointer, which keeps the first flag alive after the card
    // has been replaced by the new request's.
    EXPECT_TRUE(first->load());
    // Three `/next` lines but two requests: the repeat without a focus does not advance the
    // generation.
    EXPECT_EQ(state.open_question->key.generation, 2u);
}

TEST_F(NextRecapCommands, TheWindowShowsEachVerdictWithItsHint)
{
    converse();
    run("/next");
    agent::NextStepAnswer act;
    // The line break and the indent test the layout: a step of several lines becomes one entry per
    // line, with leading spaces kept.
    act.prompt = "run the tests\n  twice";
    act.why = {"the parser changed"};
    act.deferred = "docs";
    answer(act);
    // Verdict and mode were left at their defaults, which read as "act" and a single turn. Blank
    // entries divide the heading, the step, the reasons and the deferred part.
    EXPECT_EQ(sheet_texts(), (std::vector<std::string>{"act \xC2\xB7 recommended: single turn", "", "run the tests",
                                                        "  twice", "", "Why now:", "\xE2\x80\xA2 the parser changed", "",
                                                        "Deferred:", "\xE2\x80\xA2 docs"}));
    EXPECT_EQ(state.sheet_view.entries[0].role, 8);
    EXPECT_EQ(state.sheet_view.hint, "Enter run \xC2\xB7 g /goal \xC2\xB7 e edit \xC2\xB7 r retry \xC2\xB7 Esc close");
    act.mode = agent::NextMode::Goal;
    answer(act);
    // The mode decides what Enter does, and the other way to run moves to a letter: `g` offers the
    // goal beside a turn, `a` offers a turn beside the goal.
    EXPECT_EQ(state.sheet_view.hint, "Enter /goal \xC2\xB7 a turn \xC2\xB7 e edit \xC2\xB7 r retry \xC2\xB7 Esc close");
    agent::NextStepAnswer wait;
    wait.verdict = agent::NextVerdict::Wait;
    answer(wait);
    // With no step, reasons or deferred text, the heading stands alone: empty parts add neither
    // titles nor blank rows.
    EXPECT_EQ(sheet_texts(), std::vector<std::string>{"wait"});
    // No step means nothing to run or edit, so just retry and close are offered.
    EXPECT_EQ(state.sheet_view.hint, "r retry \xC2\xB7 Esc close");
    // The error view is drawn from a card that has an error text and no result, so the last answer
    // is taken away first.
    state.open_question->result.reset();
    state.open_question->error_text = "empty /next response";
    next_step_window(state);
    EXPECT_EQ(sheet_texts(), (std::vector<std::string>{"Could not determine a next step:", "empty /next response"}));
}

// With the Russian UI the card's key lines and its own words are Russian; the step, the reasons
// and the model's error stay as written.
TEST_F(NextRecapCommands, TheWindowSpeaksRussianWithTheRussianUi)
{
    converse();
    // Switched before `/next`, so that the waiting window is drawn in Russian as well and not only
    // the answers.
    state::set_ui_language(state::UiLanguage::Russian);
    run("/next");
    std::vector<std::string> shown = sheet_texts();
    // Each redraw replaces the sheet's texts and hint, so every stage is copied out before the
    // next answer arrives.
    const std::string waiting_hint = state.sheet_view.hint;
    agent::NextStepAnswer act;
    act.prompt = "run the tests";
    act.why = {"the parser changed"};
    act.deferred = "docs";
    answer(act);
    const std::vector<std::string> act_texts = sheet_texts();
    const std::string act_hint = state.sheet_view.hint;
    act.mode = agent::NextMode::Goal;
    answer(act);
    const std::string goal_hint = state.sheet_view.hint;
    agent::NextStepAnswer wait;
    wait.verdict = agent::NextVerdict::Wait;
    // Unlike the wait in the English test, this one carries a step. That adds the `e` key to the
    // hint, while Enter stays out because the verdict is not to act.
    wait.prompt = "later";
    answer(wait);
    const std::string edit_hint = state.sheet_view.hint;
    const std::string wait_text = sheet_texts().at(0);
    state.open_question->result.reset();
    state.open_question->error_text = "empty /next response";
    next_step_window(state);
    const std::vector<std::string> error_texts = sheet_texts();
    const std::string retry_hint = state.sheet_view.hint;
    // English is restored once everything has been collected, ahead of all the comparisons.
    state::set_ui_language(state::UiLanguage::English);

    EXPECT_EQ(shown.at(0), "\u0412\u044b\u0431\u0438\u0440\u0430\u044e \u0441\u043b\u0435\u0434\u0443\u044e\u0449\u0438\u0439 "
                           "\u043a\u043e\u043d\u043a\u0440\u0435\u0442\u043d\u044b\u0439 \u0448\u0430\u0433 \u043f\u043e "
                           "\u0441\u043e\u0441\u0442\u043e\u044f\u043d\u0438\u044e \u0441\u0435\u0441\u0441\u0438\u0438\u2026");
    EXPECT_EQ(waiting_hint, "Esc \u2014 \u043e\u0442\u043c\u0435\u043d\u0430");
    // Headings and verdict are translated, but the layout is the one of the English window: the
    // same blank entries, with the answer's own texts in between.
    EXPECT_EQ(act_texts, (std::vector<std::string>{
                             "\u0434\u0435\u0439\u0441\u0442\u0432\u043e\u0432\u0430\u0442\u044c \u00b7 "
                             "\u0440\u0435\u043a\u043e\u043c\u0435\u043d\u0434\u0443\u0435\u0442\u0441\u044f: "
                             "\u043e\u0434\u0438\u043d \u0445\u043e\u0434",
                             "", "run the tests", "",
                             "\u041f\u043e\u0447\u0435\u043c\u0443 \u0441\u0435\u0439\u0447\u0430\u0441:",
                             "\u2022 the parser changed", "", "\u041e\u0442\u043b\u043e\u0436\u0435\u043d\u043e:",
                             "\u2022 docs"}));
    EXPECT_EQ(act_hint, "Enter \u2014 \u0437\u0430\u043f\u0443\u0441\u0442\u0438\u0442\u044c \u00b7 g \u2014 /goal \u00b7 e "
                        "\u2014 \u043f\u0440\u0430\u0432\u0438\u0442\u044c \u00b7 r \u2014 \u043f\u043e\u0432\u0442\u043e\u0440\u0438\u0442\u044c "
                        "\u00b7 Esc \u2014 \u0437\u0430\u043a\u0440\u044b\u0442\u044c");
    // The same exchange of keys as in English: Enter takes the goal and `a` the turn.
    EXPECT_EQ(goal_hint, "Enter \u2014 /goal \u00b7 a \u2014 \u0445\u043e\u0434 \u00b7 e \u2014 \u043f\u0440\u0430\u0432\u0438\u0442\u044c "
                         "\u00b7 r \u2014 \u043f\u043e\u0432\u0442\u043e\u0440\u0438\u0442\u044c \u00b7 Esc \u2014 "
                         "\u0437\u0430\u043a\u0440\u044b\u0442\u044c");
    EXPECT_EQ(edit_hint, "e \u2014 \u043f\u0440\u0430\u0432\u0438\u0442\u044c \u00b7 r \u2014 \u043f\u043e\u0432\u0442\u043e\u0440\u0438\u0442\u044c "
                         "\u00b7 Esc \u2014 \u0437\u0430\u043a\u0440\u044b\u0442\u044c");
    EXPECT_EQ(wait_text, "\u0436\u0434\u0430\u0442\u044c");
    EXPECT_EQ(error_texts, (std::vector<std::string>{"\u041d\u0435 \u0443\u0434\u0430\u043b\u043e\u0441\u044c "
                                                     "\u043e\u043f\u0440\u0435\u0434\u0435\u043b\u0438\u0442\u044c "
                                                     "\u0441\u043b\u0435\u0434\u0443\u044e\u0449\u0438\u0439 \u0448\u0430\u0433:",
                                                     "empty /next response"}));
    // After an error there is no step, so neither Enter nor `e` may appear.
    EXPECT_EQ(retry_hint, "r \u2014 \u043f\u043e\u0432\u0442\u043e\u0440\u0438\u0442\u044c \u00b7 Esc \u2014 "
                          "\u0437\u0430\u043a\u0440\u044b\u0442\u044c");
}

// A step set aside while a card or another window covered the screen comes back only once nothing
// does: not while a permission card, a question, a sheet or a parked automatic turn is there.
TEST_F(NextRecapCommands, ASetAsideStepComesBackOnceTheScreenIsFree)
{
    converse();
    run("/next");
    agent::NextStepAnswer act;
    act.prompt = "run the tests";
    answer(act);
    // Closing the sheet and raising `show_later` by hand gives the state of a step that was set
    // aside: the card and its answer are still there, just not shown.
    state.sheet_view.open = false;
    state.open_question->show_later = true;
    // Each entry covers the screen when called with true and uncovers it with false. It has to
    // undo itself fully, or the next entry would be tested under two covers.
    const std::vector<std::function<void(app::AppState&, bool)>> covers = {
        [](app::AppState& s, bool on) { s.bottom_view = on ? app::BOTTOM_VIEW_QUESTION : app::BOTTOM_VIEW_NONE; },
        [](app::AppState& s, bool on) { s.auto_turn_parked = on; },
        [](app::AppState& s, bool on) {
            s.sheet_view.open = on;
            // Uncovering leaves the kind at Keys, so the check after the loop proves that
            // reopening sets the kind again and does not merely raise `open`.
            s.sheet_view.kind = uint8_t(app::SheetKind::Keys);
        },
    };
    for (size_t i = 0; i < covers.size(); ++i) {
        covers[i](state, true);
        EXPECT_FALSE(next_step_reopen_due(state)) << i;
        // A refused reopen must keep the mark, otherwise the step would be lost the first time
        // something was in the way.
        EXPECT_TRUE(state.open_question->show_later) << i;
        covers[i](state, false);
    }
    // The call does more than answer: when it returns true it has already filled the sheet and
    // cleared `show_later`, so asking twice is not harmless.
    EXPECT_TRUE(next_step_reopen_due(state));
    EXPECT_EQ(state.sheet_view.kind, uint8_t(app::SheetKind::NextStep));
    EXPECT_FALSE(state.open_question->show_later);
    // Index 2, because the heading and a blank entry come before the step.
    EXPECT_EQ(sheet_texts()[2], "run the tests");
    // Once shown it does not open again by itself.
    state.sheet_view.open = false;
    // The screen is free again, but the mark is spent, so a window the person closed stays closed.
    EXPECT_FALSE(next_step_reopen_due(state));
}

TEST_F(NextRecapCommands, TheWindowKeysRunRetryAndEdit)
{
    converse();
    run("/next");
    agent::NextStepAnswer act;
    act.prompt = "step 1";
    answer(act);
    // Retry: the step joins the earlier ones once; a seventh pushes the oldest out.
    for (int i = 2; i <= 8; ++i) {
        // The retry files the step now shown and asks again; the answer below then replaces it. So
        // `previous` trails the shown step by one round.
        ASSERT_EQ(next_step_letter(state, U'r').variant, OUTCOME_NEXT_STEP);
        // Round 3 answers "step 2" again. When round 4 retries, that step is already on the list
        // and is not added twice, which is why "step 3" is missing below.
        act.prompt = i == 3 ? "step 2" : "step " + std::to_string(i);
        answer(act);
    }
    // "step 8" is on screen and not filed yet, so the list is exactly full with six.
    EXPECT_EQ(state.open_question->previous,
              (std::vector<std::string>{"step 1", "step 2", "step 4", "step 5", "step 6", "step 7"}));
    // This retry files "step 8" as the seventh, and "step 1" drops off the front.
    ASSERT_EQ(next_step_letter(state, U'r').variant, OUTCOME_NEXT_STEP);
    EXPECT_EQ(state.open_question->previous,
              (std::vector<std::string>{"step 2", "step 4", "step 5", "step 6", "step 7", "step 8"}));
    act.prompt = "step 9";
    answer(act);
    EXPECT_EQ(next_step_letter(state, U'e').variant, OUTCOME_REDRAW);
    // Editing puts the step into the input line; no turn is started by it.
    EXPECT_EQ(state.input.text, "step 9");
    const KeyOutcome run_it = next_step_enter(state);
    ASSERT_EQ(run_it.variant, OUTCOME_START_TURN);
    // The job is checked before its message is read, as an outcome may come without one.
    ASSERT_TRUE(run_it.job);
    EXPECT_EQ(run_it.job->message, "step 9");
    EXPECT_FALSE(state.open_question) << "running the step closes the card";
}

TEST_F(NextRecapCommands, ClosingTheWaitingWindowCancelsTheRequest)
{
    converse();
    run("/next");
    // Keeps a share of the flag, because closing drops the card that holds it and the worker's
    // side has to be able to see the cancellation afterwards.
    const std::shared_ptr<std::atomic<bool>> flag = state.open_question->cancel;
    // Pending means asked and not yet answered; closing in that state has to cancel as well as
    // hide.
    EXPECT_TRUE(next_step_pending(state));
    next_step_close(state);
    EXPECT_TRUE(flag->load());
    EXPECT_FALSE(state.open_question);
    EXPECT_FALSE(state.sheet_view.open);
}

TEST_F(NextRecapCommands, RecapHandsOnItsFocusLanguageAndTheRequests)
{
    converse();
    state.output_log.items.push_back({render::TranscriptItemKind::Answer, "done"});
    // A slash command stored as a prompt. It counts as the last task and shows up in the
    // conversation, but the digest of requests leaves it out.
    state.output_log.items.push_back({render::TranscriptItemKind::Prompt, "/model x"});
    const KeyOutcome out = run("/recap  errors ");
    ASSERT_EQ(out.variant, OUTCOME_RECAP);
    // The last task begins at the newest prompt, "/model x". Nothing follows it in the log, hence
    // "stopped without an answer", although the earlier prompt was answered.
    const std::string context = "Aim:\nfirst request: fix the parser\n"
                                "Last task:\nstate: stopped without an answer\ncalls: 0, failed: 0\nrequest: /model x\n\n"
                                "Recent conversation:\nperson: fix the parser\nagent: done\nperson: /model x\n\n";
    // The receiver reads these by position: focus, language, context, then the requests one by
    // one. New texts must not be put in front of the requests without changing the reader too.
    EXPECT_EQ(out.texts, (std::vector<std::string>{"errors", "English", context, "fix the parser"}));
    EXPECT_EQ(out.numbers, std::vector<int64_t>{1});
    // Raised when the request is handed on, and the same flag that makes a second `/recap` refuse.
    EXPECT_TRUE(state.recap_running);
    EXPECT_EQ(state.recap_request, 1u);
    EXPECT_EQ(state.flash_text, "recapping session\xE2\x80\xA6");
    EXPECT_EQ(outcome_into_effect(state, {}, out).index(), app::EFFECT_START_RECAP);
}

TEST_F(NextRecapCommands, NextGathersTheGoalTheShellLinesAndTheTouchedPaths)
{
    converse();
    state.goal_state.active.emplace();
    state.goal_state.active->text = "ship the parser";
    state.goal_state.active->trail.answers = {"a", "b", "c", "d", "e", "f", "g", "h"}; // a long description
    // Each pair is the line as displayed and the bare command; the request takes the first, so the
    // pass or fail mark goes along.
    state.stream->recent_shell = {{"\xe2\x9c\x93 make", "make"}, {"\xe2\x9c\x97 make test", "make test"}};
    for (int i = 1; i <= 17; ++i)
        state.output_log.items.push_back({render::TranscriptItemKind::ToolCall, "edit f" + std::to_string(i) + ".c"});
    // A second touch of f1.c, the oldest path. The log now has 18 calls for 17 distinct paths, and
    // the repeat does not move f1.c to the end, so it is the one that falls outside the sixteen.
    state.output_log.items.push_back({render::TranscriptItemKind::ToolCall, "write f1.c"});
    ASSERT_EQ(run("/next").variant, OUTCOME_NEXT_STEP);
    const agent::NextStepContext& asked = state.open_question->request;

    ASSERT_TRUE(asked.goal.has_value());
    EXPECT_TRUE(asked.goal->starts_with("goal: ship the parser\nstatus: ")) << *asked.goal;
    // Eleven line breaks and no closing one make twelve lines; the eight trail answers are there
    // to push the description against that limit.
    EXPECT_EQ(std::count(asked.goal->begin(), asked.goal->end(), '\n'), 11) << "twelve lines: " << *asked.goal;
    EXPECT_EQ(asked.recent_checks, (std::vector<std::string>{"\xe2\x9c\x93 make", "\xe2\x9c\x97 make test"}));
    ASSERT_EQ(asked.edited_files.size(), 16u);
    EXPECT_EQ(asked.edited_files.front(), "f2.c") << "the last sixteen, each once";
    EXPECT_EQ(asked.edited_files.back(), "f17.c");

    state.goal_state.active.reset();
    // Closing is needed here: `/next` without a focus while a request is waiting only shows the
    // same window, so the old request with its goal would be checked instead.
    next_step_close(state);
    run("/next");
    EXPECT_FALSE(state.open_question->request.goal) << "no goal, no goal block";
}

TEST(RecentRequestsDigest, KeepsTwelveWholeAndOtherwiseTheFirstTwoAndTheLastTen)
{
    render::TranscriptLog log;
    // The number of x's identifies a request: the first ends in one, the thirteenth in thirteen.
    for (int i = 1; i <= 13; ++i)
        log.items.push_back({render::TranscriptItemKind::Prompt, "request number" + std::string(size_t(i), 'x')});
    const std::vector<std::string> digest = recent_requests_digest(log);
    ASSERT_EQ(digest.size(), 12u);
    EXPECT_EQ(digest[1], "request number" + std::string(2, 'x'));
    // Thirteen requests are one too many. Numbers 1 and 2 stay, 4 to 13 are the last ten, and
    // number 3 is dropped, so index 2 holds the one with four x's.
    EXPECT_EQ(digest[2], "request number" + std::string(4, 'x'));
    log.items.pop_back();
    EXPECT_EQ(recent_requests_digest(log).size(), 12u);
    // With twelve left nothing is cut, and the third request is back at index 2.
    EXPECT_EQ(recent_requests_digest(log)[2], "request number" + std::string(3, 'x'));
}

} // namespace
} // namespace quarnel::keys
