/*
 * Feeds session events to the app through a fixture and checks the state, the returned effect and
 * the follow-up calls. The first tests cover the limits of a run, where usage updates count steps
 * and compare the money spent. The rest cover the ways a turn ends: finished, closed, errored,
 * failed, a refused key, or a job without a record. An end reads marks left on the stream, such as
 * the last stop reason and whether text was seen, and from them sets the outcome, the hold, the
 * stop banner and the replies owed to letters.
 */
#include "app/notices.h"
#include "app/followups_state.h"
#include "app/models/models_state.h"
#include "app/stream_state.h"
#include "session/app_event.h"
#include "tests/app/app_fixture.h"
#include "app/app_effect.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::app;
using quarnel::app::app_test::AppFixture;

namespace {

// Each such update counts as one step while a run is active, so applying it n times plays a run of
// n steps.
session::AppEvent usage_update()
{
    return session::AppEventTurnStream{session::TurnStreamUpdate{session::TURN_STREAM_USAGE, {}, {}}};
}

// Costs are held in units of a ten-billionth of a cent; 250 cents is 2.5 million million of them,
// far past 32 bits, hence the 64-bit constant.
constexpr uint64_t CENT = 10'000'000'000ULL;

} // namespace

TEST(RunCeiling, StepsAndMoney)
{
    struct Case {
        uint32_t max_steps;
        uint32_t max_cents;
        uint64_t spent; // since the run began
        int updates;
        std::optional<std::string> stop;
        bool stop_turn_on_last;
    };
    // A limit of 0 means no limit, and a limit is met on reaching it: the third step of three
    // stops the run, and so does exactly 250 cents, while one unit less does not. The texts also
    // pin the singular "1 step" and the padded cents of $2.05.
    const Case cases[] = {
        {3, 0, 0, 2, std::nullopt, false},
        {3, 0, 0, 3, "a run is 3 steps at most", true},
        {1, 0, 0, 1, "a run is 1 step at most", true},
        {0, 250, 250 * CENT, 1, "a run is $2.50 at most", true},
        {0, 250, 249 * CENT + CENT - 1, 1, std::nullopt, false},
        {0, 205, 300 * CENT, 1, "a run is $2.05 at most", true},
        {0, 0, 1000 * CENT, 5, std::nullopt, false},
    };
    for (const Case& c : cases) {
        AppFixture f;
        f.state().loop.run_active = true;
        // Ten cents were already spent before the run. The ceiling must look at session_cost less
        // this base, or the case one unit short of 250 cents would be taken for nearly 260 and
        // stop.
        f.state().loop.cost_base = 10 * CENT;
        f.state().session_cost = 10 * CENT + c.spent;
        f.state().loop.limits->max_steps = c.max_steps;
        f.state().loop.limits->max_cents = c.max_cents;
        f.state().turn_running = 1;
        AppEffect last;
        for (int i = 0; i < c.updates; ++i)
            last = f.apply(usage_update());
        EXPECT_EQ(f.state().loop.stop_text, c.stop) << c.max_steps << "/" << c.max_cents;
        EXPECT_EQ(effect_is(last, AppEffectKind::StopTurn), c.stop_turn_on_last);
        if (c.stop) {
            // The ceiling does not end the turn itself: it moves it from 1 to 2 and returns
            // StopTurn.
            EXPECT_EQ(f.state().turn_running, 2);
            // Announced once per run: a later update changes nothing.
            EXPECT_TRUE(effect_is(f.apply(usage_update()), AppEffectKind::None));
            EXPECT_EQ(f.state().loop.stop_text, c.stop);
        }
    }
}

TEST(RunCeiling, NoActiveRunCountsNoStep)
{
    AppFixture f;
    // Low enough that the single update below would trip it if steps were counted outside a run.
    f.state().loop.limits->max_steps = 1;
    EXPECT_TRUE(effect_is(f.apply(usage_update()), AppEffectKind::None));
    EXPECT_EQ(f.state().loop.steps, 0u);
    EXPECT_FALSE(f.state().loop.stop_text);
}

TEST(TurnEnds, FinishedAdoptsAndStartsTheNextTurn)
{
    AppFixture f;
    AppState& s = f.state();
    s.switches_in_flight = 0;
    s.accounts_window.switching = true;
    // Unsaved edits are announced when the turn is over: the note lands in the transcript and
    // settings_edit_noted records it.
    s.settings_unsaved = true;
    s.previous_selection = ModelAccount{"old-model", "work"};
    // This is the model and account the finished turn reports, so the pending switch counts as
    // reached and the earlier selection is dropped.
    f.ctx.pending_switch_target = ModelAccount{"m", "work"};
    const AppEffect effect = f.apply(session::AppEventTurnFinished{{"m", "work", {}, {}}});
    ASSERT_TRUE(effect_is(effect, AppEffectKind::TurnEnded));
    EXPECT_EQ(std::get<EffectTurnEnded>(effect).model, "m");
    EXPECT_EQ(std::get<EffectTurnEnded>(effect).account, "work");
    EXPECT_EQ(s.switches_in_flight, 0);
    EXPECT_TRUE(f.ctx.switch_target_reached);
    EXPECT_FALSE(s.accounts_window.switching);
    EXPECT_TRUE(s.settings_edit_noted);
    EXPECT_FALSE(s.previous_selection);
    ASSERT_EQ(s.transcript.size(), 1u);
    EXPECT_EQ(s.transcript[0],
              "the settings edits are in force in this session; to the file \xE2\x80\x94 /settings \xE2\x86\x92 save "
              "(or Ctrl+S)");
    // The order is part of the check: the next turn is started before the window check runs.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"next-turn", "window-check"}));
}

TEST(TurnEnds, TheGaugeTakesTheSizeEstimateOnlyWhenNoRequestOfTheTurnWasCounted)
{
    // The three results share these numbers and differ only in status. The gauge takes
    // context_tokens as it is, 4321, without adding the 60 added tokens.
    session::TurnResultFigures output;
    output.status = session::TURN_SUMMARY_OUTPUT;
    output.context_tokens = 4321;
    output.added_messages = 2;
    output.added_tokens = 60;
    session::TurnResultFigures none = output;
    none.status = session::TURN_SUMMARY_NO_OUTPUT;
    session::TurnResultFigures stopped = output;
    stopped.status = session::TURN_SUMMARY_STOPPED;
    const session::TurnRecord turn{"m", "work", {}, {}};
    struct Case {
        const char* name;
        session::AppEvent event;
        uint64_t requests, input, output; // the turn's step ends and the last one's counts
        uint64_t gauge_input, gauge_output;
    };
    // The estimate steps in only for a turn with output whose count is missing: no request ended,
    // or the input count is 0. Then input becomes 4321 and output 0, even where 40 had been
    // counted. A turn without output, or one stopped without it, leaves the gauge at what it held.
    const Case cases[] = {
        {"counted: the provider's count stands", session::AppEventTurnFinished{turn, output}, 2, 900, 40, 900, 40},
        {"the provider counted no input", session::AppEventTurnFinished{turn, output}, 2, 0, 40, 4321, 0},
        {"no request ended in the turn", session::AppEventTurnFinished{turn, output}, 0, 900, 40, 4321, 0},
        {"closed with follow-ups, uncounted", session::AppEventTurnClosed{std::nullopt, turn, output}, 1, 0, 0, 4321, 0},
        {"no output", session::AppEventTurnFinished{turn, none}, 0, 0, 0, 0, 0},
        {"stopped without output", session::AppEventTurnFinished{turn, stopped}, 0, 900, 40, 900, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        f.state().stream->requests = c.requests;
        f.state().history_tokens = c.input;
        f.state().pending_tokens = c.output;
        (void)f.apply(session::AppEvent(c.event));
        EXPECT_EQ(f.state().history_tokens, c.gauge_input);
        EXPECT_EQ(f.state().pending_tokens, c.gauge_output);
    }
}

TEST(TurnEnds, JobEndedWithoutARecord)
{
    AppFixture f;
    // There is no turn to report, so the text alone is shown and no TurnEnded effect comes back,
    // but the next queued turn must still get its start.
    const AppEffect effect = f.apply(session::AppEventTurnJobEnded{std::nullopt, "no turn: nothing was queued"});
    EXPECT_TRUE(effect_is(effect, AppEffectKind::None));
    EXPECT_EQ(f.state().transcript, std::vector<std::string>{"no turn: nothing was queued"});
    EXPECT_EQ(f.calls.front(), "next-turn");
}

TEST(TurnEnds, KeyRefusedNamesTheShownAccount)
{
    AppFixture f;
    AppHooks& hooks = app_hooks(f.ctx);
    // The provider's text names the raw account id. Where it is shown the id is swapped for this
    // display name, while the fields that identify the account, such as switch_back_account, keep
    // acme/work.
    hooks.account_display_name = [](const AppState&, std::string_view) { return std::string("Work (main)"); };
    hooks.refusal_may_wait = [](const AppState&) { return true; };
    f.state().current_model = "m";
    const AppEffect effect =
        f.apply(session::AppEventTurnKeyRefused{{"m", "acme/work", {}, {}}, "key refused for: acme/work (401)", "acme/work"});
    EXPECT_TRUE(effect_is(effect, AppEffectKind::TurnEnded));
    ASSERT_FALSE(f.state().output_log.items.empty());
    EXPECT_EQ(uint8_t(f.state().output_log.items.back().kind), 7);
    EXPECT_EQ(f.state().output_log.items.back().text, "key refused for: Work (main) (401)");
    EXPECT_EQ(f.state().switch_back_account, "acme/work");
    EXPECT_EQ(f.state().switch_back_model, "m");
    ASSERT_TRUE(f.state().pending_refusal);
    EXPECT_EQ(f.state().pending_refusal->text, "key refused: Work (main) \xE2\x80\x94 needs a sign-in");
    EXPECT_EQ(f.state().pending_refusal->account, "acme/work");
}

TEST(TurnEnds, ErroredShowsTheSignInHint)
{
    AppFixture f;
    // The hint ends in its own separator because the sign-in offer is appended to it on the same
    // line.
    app_hooks(f.ctx).provider_refusal_hint = [](AppState&, std::string_view error) -> std::optional<std::string> {
        if (error.find("401") != std::string_view::npos)
            return "sign in again: /login \xC2\xB7 ";
        return std::nullopt;
    };
    f.state().current_account = "acme";
    f.apply(session::AppEventTurnErrored{{"m", "acme", {}, {}}, "the provider answered 401"});
    EXPECT_EQ(f.state().transcript,
              (std::vector<std::string>{"error: the provider answered 401",
                                        "  sign in again: /login \xC2\xB7 Enter (or Ctrl+L) sign in to acme \xC2\xB7 F2 "
                                        "another model \xC2\xB7 the turn waits"}));
    EXPECT_EQ(f.state().sign_in_wait_account, "acme");
    EXPECT_TRUE(f.state().models->sign_in_resume_turn);
    // The output log keeps the text as the provider gave it.
    ASSERT_FALSE(f.state().output_log.items.empty());
    EXPECT_EQ(uint8_t(f.state().output_log.items.back().kind), 7);
    EXPECT_EQ(f.state().output_log.items.back().text, "the provider answered 401");
}

// The status row marks the panel's choice as a composite: a failed turn on a plain account leaves
// the choice as it was, one on a composite chooses it, one that names no account clears it.
TEST(TurnEnds, ErroredAccountFollowsOnlyComposites)
{
    struct Case {
        const char* what;
        std::optional<std::string> chosen;
        std::string account;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"a plain account, nothing chosen", std::nullopt, "openai", std::nullopt},
        {"a composite's source", "team", "openai/work", "team"},
        {"the composite itself", std::nullopt, "team", "team"},
        {"no account", "team", "", std::nullopt},
    };
    for (const Case& c : cases) {
        AppFixture f;
        // The only composite is team, so openai counts as a plain account and cannot become the
        // choice, while openai/work leaves the choice of team standing.
        f.state().accounts_panel.composites = {"team"};
        f.state().accounts_panel.selected_label = c.chosen;
        f.apply(session::AppEventTurnErrored{{"m", c.account, {}, {}}, "the provider answered 500"});
        EXPECT_EQ(f.state().accounts_panel.selected_label, c.want) << c.what;
    }
}

TEST(TurnEnds, FailedWithoutTheTurnEndRulesStillShowsTheError)
{
    AppFixture f;
    f.state().turn_running = 1;
    // This event carries only a text and no turn record. The state still goes back to idle, and
    // the text is shown without the "error: " prefix that an errored turn gets.
    EXPECT_TRUE(effect_is(f.apply(session::AppEventTurnFailed{"network down"}), AppEffectKind::None));
    EXPECT_EQ(f.state().turn_running, 0);
    EXPECT_EQ(f.state().transcript, std::vector<std::string>{"network down"});
}

TEST(TurnEnds, ErroredOnARefusedKeyOffersTheSignInWithoutAHintHook)
{
    AppFixture f;
    f.state().current_account = "acme";
    // With no hook set, the 401 in the text is enough to add the offer; the line is the same as
    // with a hint, less the hint.
    f.apply(session::AppEventTurnErrored{{"m", "acme", {}, {}}, "the provider answered 401"});
    EXPECT_EQ(f.state().transcript,
              (std::vector<std::string>{"error: the provider answered 401",
                                        "  Enter (or Ctrl+L) sign in to acme \xC2\xB7 F2 another model \xC2\xB7 the turn waits"}));
    EXPECT_EQ(f.state().sign_in_wait_account, "acme");
    // A policy block is not a key problem: no offer.
    AppFixture g;
    // A fresh fixture, because the first one is already waiting for a sign-in. The text holds a
    // 403, yet only the error line may appear.
    g.state().current_account = "acme";
    g.apply(session::AppEventTurnErrored{
        {"m", "acme", {}, {}},
        "the request was blocked by the provider's policy; the same request again gets the same refusal (the provider "
        "answered 403)"});
    EXPECT_EQ(g.state().transcript.size(), 1u);
    EXPECT_FALSE(g.state().sign_in_wait_account);
}

// How a turn ends is what the automatic turns wait on: a failed, interrupted or refused turn, or
// one the model answered with nothing, holds ended jobs and the todo list until the person
// speaks; a cut answer or a good end holds nothing.
TEST(TurnEnds, TheOutcomeIsRecordedForTheAutomaticTurns)
{
    struct Case {
        const char* what;
        session::AppEvent event;
        // 1 is a running turn, 2 one that was told to stop, as the run ceiling also sets it.
        uint8_t running;
        uint8_t last_stop;
        AutoTurnOutcome outcome;
        AutoTurnOutcome hold;
        // While this is false, silence is not judged: the first cases write nothing and still end
        // well or at the output limit.
        bool step_ended = false; // the model ended an answer
        bool wrote = false;      // the turn showed it writing or thinking
    };
    const session::TurnRecord turn{"m", "work", {}, {}};
    const uint8_t max_tokens = uint8_t(ai::StopReason::MaxTokens);
    const uint8_t end_turn = uint8_t(ai::StopReason::EndTurn);
    std::vector<Case> cases;
    cases.push_back({"a good end", session::AppEventTurnFinished{turn}, 1, end_turn, AutoTurnOutcome::EndedWell,
                     AutoTurnOutcome::None});
    cases.push_back({"cut at the output limit", session::AppEventTurnFinished{turn}, 1, max_tokens,
                     AutoTurnOutcome::OutputLimit, AutoTurnOutcome::None});
    cases.push_back({"stopped by the person", session::AppEventTurnFinished{turn}, 2, end_turn,
                     AutoTurnOutcome::Interrupted, AutoTurnOutcome::Interrupted});
    cases.push_back({"an error", session::AppEventTurnErrored{turn, "the provider answered 500"}, 1, end_turn,
                     AutoTurnOutcome::Failed, AutoTurnOutcome::Failed});
    cases.push_back({"a failed turn", session::AppEventTurnFailed{"network down"}, 1, end_turn, AutoTurnOutcome::Failed,
                     AutoTurnOutcome::Failed});
    const uint8_t refusal = uint8_t(ai::StopReason::Refusal);
    const uint8_t blocked = uint8_t(ai::StopReason::Blocked);
    cases.push_back({"a refusal", session::AppEventTurnFinished{turn}, 1, refusal, AutoTurnOutcome::Refused,
                     AutoTurnOutcome::Refused, true, true});
    // Blocked counts as refused even with nothing written, so a refusal outweighs an empty answer.
    cases.push_back({"a blocked answer, with nothing written", session::AppEventTurnFinished{turn}, 1, blocked,
                     AutoTurnOutcome::Refused, AutoTurnOutcome::Refused, true, false});
    cases.push_back({"a refusal with follow-ups", session::AppEventTurnClosed{{}, turn, {}}, 1, refusal,
                     AutoTurnOutcome::Refused, AutoTurnOutcome::Refused, true, true});
    cases.push_back({"an answer of nothing", session::AppEventTurnFinished{turn}, 1, end_turn, AutoTurnOutcome::Empty,
                     AutoTurnOutcome::Empty, true, false});
    // Being empty outweighs the output limit; otherwise the hold would be None and automatic turns
    // would go on after an answer with no content.
    cases.push_back({"nothing before the output limit", session::AppEventTurnFinished{turn}, 1, max_tokens,
                     AutoTurnOutcome::Empty, AutoTurnOutcome::Empty, true, false});
    cases.push_back({"written, then ended", session::AppEventTurnFinished{turn}, 1, end_turn, AutoTurnOutcome::EndedWell,
                     AutoTurnOutcome::None, true, true});
    // The person's stop in turn outweighs the empty answer.
    cases.push_back({"stopped before any answer", session::AppEventTurnFinished{turn}, 2, end_turn,
                     AutoTurnOutcome::Interrupted, AutoTurnOutcome::Interrupted, true, false});
    for (Case& c : cases) {
        AppFixture f;
        f.state().turn_running = c.running;
        f.state().stream->last_stop = c.last_stop;
        f.state().stream->step_ended = c.step_ended;
        f.state().stream->text_seen = c.wrote;
        f.apply(std::move(c.event));
        EXPECT_EQ(f.state().auto_turns.last_outcome, c.outcome) << c.what;
        // The hold repeats the outcome except for EndedWell and OutputLimit, which leave it at
        // None.
        EXPECT_EQ(f.state().auto_turns.hold, c.hold) << c.what;
        EXPECT_TRUE(f.state().auto_turns.last_turn_end) << c.what;
    }
}

// How a turn ends sets the stop banner, which Enter on the empty prompt reads: only a finished
// turn cut at the output limit or out of steps can be carried on; one whose model ended its
// answer without writing or thinking says so, with the answer's stop reason; the step-limit mark
// is read once.
TEST(TurnEnds, TheEndSetsTheStopBanner)
{
    struct Case {
        const char* what;
        session::AppEvent event;
        uint8_t last_stop;
        bool step_limit;
        // The kinds as the cases use them: 0 cut at the output limit, 1 out of steps, 3 an answer
        // with nothing in it, 4 any other end.
        uint8_t want_kind;
        uint8_t running = 1;
        bool step_ended = false; // the model ended an answer
        bool wrote = false;      // the turn showed it writing or thinking
        // Only the cases of kind 3 expect a stop reason; the others keep the none value.
        uint8_t want_reason = ai::STOP_REASON_NONE;
    };
    const session::TurnRecord turn{"m", "work", {}, {}};
    const uint8_t max_tokens = uint8_t(ai::StopReason::MaxTokens);
    const uint8_t end_turn = uint8_t(ai::StopReason::EndTurn);
    std::vector<Case> cases;
    cases.push_back({"cut at the output limit", session::AppEventTurnFinished{turn}, max_tokens, false, 0});
    cases.push_back({"the step limit spent", session::AppEventTurnFinished{turn}, end_turn, true, 1});
    // With both true, the step limit is named, not the output limit.
    cases.push_back({"the step limit before the output limit", session::AppEventTurnFinished{turn}, max_tokens, true, 1});
    cases.push_back({"a plain end", session::AppEventTurnFinished{turn}, end_turn, false, 4});
    // An error takes away both ways of carrying on, though both marks are set.
    cases.push_back({"an error at the output limit", session::AppEventTurnErrored{turn, "the provider answered 500"},
                     max_tokens, true, 4});
    cases.push_back({"a failed turn", session::AppEventTurnFailed{"network down"}, max_tokens, false, 4});
    const uint8_t refusal = uint8_t(ai::StopReason::Refusal);
    cases.push_back({"an answer of nothing", session::AppEventTurnFinished{turn}, end_turn, false, 3, 1, true, false, end_turn});
    cases.push_back({"a refusal of nothing", session::AppEventTurnFinished{turn}, refusal, false, 3, 1, true, false, refusal});
    cases.push_back({"nothing before the output limit", session::AppEventTurnFinished{turn}, max_tokens, false, 3, 1, true,
                     false, max_tokens});
    // An empty answer outweighs the spent step limit as well, so the kind is 3, not 1.
    cases.push_back({"nothing, with the step limit spent", session::AppEventTurnFinished{turn}, end_turn, true, 3, 1, true,
                     false, end_turn});
    cases.push_back({"written before the output limit", session::AppEventTurnFinished{turn}, max_tokens, false, 0, 1, true,
                     true});
    // The same silence without an ended answer is a plain end: 4, with no reason.
    cases.push_back({"no answer ended", session::AppEventTurnFinished{turn}, end_turn, false, 4, 1, false, false});
    cases.push_back({"stopped by the person before any answer", session::AppEventTurnFinished{turn}, max_tokens, true, 4, 2,
                     true, false});
    cases.push_back({"an error after nothing", session::AppEventTurnErrored{turn, "the provider answered 500"}, end_turn,
                     false, 4, 1, true, false});
    for (Case& c : cases) {
        AppFixture f;
        f.state().turn_running = c.running;
        f.state().stream->last_stop = c.last_stop;
        f.state().stream->step_limit_hit = c.step_limit;
        f.state().stream->step_ended = c.step_ended;
        f.state().stream->text_seen = c.wrote;
        f.apply(std::move(c.event));
        // The banner packs two values: the kind in the low byte and the stop reason in the next,
        // so kind 3 with reason r is 3 + 256 * r. The shift on the next line binds tighter than
        // the mask.
        EXPECT_EQ(f.state().live.stop_banner & 0xff, c.want_kind) << c.what;
        EXPECT_EQ(f.state().live.stop_banner >> 8 & 0xff, c.want_reason) << c.what;
        // No next prompts are asked for under an answer of nothing.
        if (c.want_kind == 3) {
            EXPECT_FALSE(f.state().follow_ups->wanted) << c.what;
        }
        // The mark is cleared by every end tried here, errors and stops included; left set, it
        // would name the step limit on a later turn's banner.
        EXPECT_FALSE(f.state().stream->step_limit_hit) << c.what;
    }
    // A written answer still has them asked for.
    AppFixture g;
    g.state().turn_running = 1;
    g.state().stream->step_ended = g.state().stream->text_seen = true;
    g.apply(session::AppEventTurnFinished{turn});
    EXPECT_TRUE(g.state().follow_ups->wanted);
}

// A turn that carried peers' letters and was refused, or answered nothing, leaves each sender a
// reply that a person is needed; the turn's letters are its own whatever the end.
TEST(TurnEnds, LettersTheModelDidNotAnswerGetAReplyThatAPersonIsNeeded)
{
    struct Case {
        const char* what;
        session::AppEvent event;
        uint8_t last_stop;
        bool wrote;
        std::optional<std::string> reply;
    };
    const session::TurnRecord turn{"m", "work", {}, {}};
    const uint8_t end_turn = uint8_t(ai::StopReason::EndTurn);
    const std::string refused = "the model refused your message; a person is needed";
    const std::string nothing = "the model answered your message with nothing; a person is needed";
    std::vector<Case> cases;
    cases.push_back({"refused", session::AppEventTurnFinished{turn}, uint8_t(ai::StopReason::Refusal), true, refused});
    // A blocked answer gets the refusal text although nothing was written, not the text for an
    // empty answer.
    cases.push_back({"blocked", session::AppEventTurnFinished{turn}, uint8_t(ai::StopReason::Blocked), false, refused});
    cases.push_back({"nothing", session::AppEventTurnFinished{turn}, end_turn, false, nothing});
    cases.push_back({"answered", session::AppEventTurnFinished{turn}, end_turn, true, std::nullopt});
    // An error is no answer from the model, so no reply is owed, but the letters still leave the
    // turn.
    cases.push_back({"failed", session::AppEventTurnErrored{turn, "the provider answered 500"}, end_turn, false,
                     std::nullopt});
    for (Case& c : cases) {
        AppFixture f;
        AppState& s = f.state();
        s.turn_running = 1;
        s.stream->last_stop = c.last_stop;
        // Set for each case, so an unwritten answer counts as the model answering with nothing and
        // not as no answer at all.
        s.stream->step_ended = true;
        s.stream->text_seen = c.wrote;
        // Two letters go in: L1 from shop-2 and L2 with an empty sender. Both are dropped from the
        // turn at its end, and only L1 can give a reply, addressed to shop-2 and tied to the
        // letter by reply_to.
        s.letters_in_turn = {{"L1", 1, "shop-2", "please rebase"}, {"L2", 2, "", "a held letter let in"}};
        f.apply(std::move(c.event));
        EXPECT_TRUE(s.letters_in_turn.empty()) << c.what;
        if (!c.reply) {
            EXPECT_TRUE(s.peer_replies_due.empty()) << c.what;
            continue;
        }
        // Only a letter with a sender to answer gets one.
        ASSERT_EQ(s.peer_replies_due.size(), 1u) << c.what;
        EXPECT_EQ(s.peer_replies_due[0].to, "shop-2") << c.what;
        EXPECT_EQ(s.peer_replies_due[0].reply_to, "L1") << c.what;
        EXPECT_EQ(s.peer_replies_due[0].text, *c.reply) << c.what;
    }
    // A turn without letters owes nobody.
    AppFixture g;
    g.state().turn_running = 1;
    // An empty answer, which would bring a reply if there were letters, so the empty list comes
    // from having none.
    g.state().stream->step_ended = true;
    g.apply(session::AppEventTurnFinished{turn});
    EXPECT_TRUE(g.state().peer_replies_due.empty());
}
