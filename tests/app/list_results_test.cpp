// List, window and role results: lists replaced, role drafts, the next-step key rule, and each
// window result's accepted actions.
#include <gtest/gtest.h>

#include "app/list_results.h"
#include "app_fixture.h"
#include "session/app_event.h"

namespace quarnel::app {
namespace {

using app_test::AppFixture;

TEST(ListResults, ListsAreReplacedWhole)
{
    AppFixture f;
    // An entry from an earlier load: a result that appended would give three items, with "old"
    // first.
    f.state().offered_tools = {{"old", "x"}};
    f.apply(session::AppEventPairListLoaded{0, {{"todo", "the list"}, {"bash", "a shell"}}});
    EXPECT_EQ(f.state().offered_tools.size(), 2u);
    EXPECT_EQ(f.state().offered_tools[0].first, "todo");
    f.apply(session::AppEventNameListLoaded{0, {"a", "b"}});
    EXPECT_EQ(f.state().name_list, (std::vector<std::string>{"a", "b"}));
}

TEST(ListResults, NextStepResultNeedsTheAwaitedKey)
{
    struct Case {
        uint64_t app;
        uint64_t generation;
        bool card_open;
        bool taken;
    };
    // Only the first case matches in full. The others have an older generation, another app number
    // and no open card, and each one alone is enough to drop the result.
    const Case cases[] = {{7, 3, true, true}, {7, 2, true, false}, {8, 3, true, false}, {7, 3, false, false}};
    for (const Case& c : cases) {
        AppFixture f;
        f.state().next_step_key = RequestKey{7, 3};
        // Starts with an old error and its worker held, so a taken result can be seen to clear
        // both.
        if (c.card_open)
            f.state().open_question = NextStepCard{RequestKey{7, 3}, true, std::nullopt, std::string("old"), false};
        int windows = 0;
        // Counts the hook's calls: a taken result calls it once, a dropped one not at all.
        app_hooks(f.ctx).next_step_window = [&](AppState&) { ++windows; };
        session::AppEventNextStepReady ready;
        ready.key_app = c.app;
        ready.answer.request = c.generation;
        ready.answer.text = "run the tests";
        f.apply(std::move(ready));
        // A late result is dropped without a notice.
        EXPECT_TRUE(f.state().transcript.empty());
        if (!c.card_open)
            continue;
        // Reached only with a card open, since reading an empty open_question would be undefined.
        const NextStepCard& card = *f.state().open_question;
        EXPECT_EQ(card.proposal.has_value(), c.taken);
        EXPECT_EQ(card.worker_held, !c.taken);
        EXPECT_EQ(windows, c.taken ? 1 : 0);
        if (c.taken) {
            EXPECT_FALSE(card.error_text);
        }
    }
}

TEST(ListResults, NextStepErrorIsMadeSafeAndWaitsBehindAQuestion)
{
    AppFixture f;
    f.state().next_step_key = RequestKey{1, 1};
    // Holds a proposal "p", which the failed answer must remove so that the card never shows a
    // proposal beside an error.
    f.state().open_question = NextStepCard{RequestKey{1, 1}, true, std::string("p"), std::nullopt, false};
    // A question already has the bottom view, so the card is marked to show later instead of
    // taking its place.
    f.state().bottom_view = BOTTOM_VIEW_QUESTION;
    session::AppEventNextStepReady ready;
    ready.key_app = 1;
    // The flag marks the text as an error, and its escape byte must be gone before the text is
    // kept for display.
    ready.answer = session::RequestAnswer{1, true, "bad\x1b[2Jthing", {}};
    f.apply(std::move(ready));
    const NextStepCard& card = *f.state().open_question;
    EXPECT_FALSE(card.proposal);
    ASSERT_TRUE(card.error_text);
    EXPECT_EQ(card.error_text->find('\x1b'), std::string::npos);
    EXPECT_TRUE(card.show_later);
}

TEST(ListResults, RoleDraftsKeepTheWayBack)
{
    AppFixture f;
    // A reference into the live state, so the checks after each apply see the new values.
    RoleRecord& role = f.state().role_state;
    role.role_text = "reviewer";
    // Two drafts are expected. The first takes the count to 1 and parks the original role in
    // draft_text; the last takes it to 0 and moves that role to previous_role_text.
    role.drafts_pending = 2;
    f.apply(session::AppEventRoleDraftReady{"", false, "draft one"});
    // More drafts pending: the previous role is left alone.
    EXPECT_FALSE(role.previous_role_text);
    EXPECT_EQ(role.draft_text, std::optional<std::string>("reviewer"));
    EXPECT_EQ(role.role_text, std::optional<std::string>("draft one"));
    f.apply(session::AppEventRoleDraftReady{"", false, "final"});
    EXPECT_EQ(role.drafts_pending, 0u);
    // The way back leads to the role held before drafting began, not to "draft one", which was
    // only a step between.
    EXPECT_EQ(role.previous_role_text, std::optional<std::string>("reviewer"));
    EXPECT_FALSE(role.draft_text);
    EXPECT_EQ(role.role_text, std::optional<std::string>("final"));

    // A role set directly is not a draft, so the way back is dropped with it.
    f.apply(session::AppEventRoleState{"", 0, "set by hand"});
    EXPECT_FALSE(role.previous_role_text);
    EXPECT_EQ(role.role_text, std::optional<std::string>("set by hand"));
}

TEST(ListResults, RoleDraftingRefusesUnusableText)
{
    struct Case {
        uint8_t kind;
        std::string text;
        std::optional<std::string> proposal;
        std::optional<std::string> error;
    };
    // Kind 0 carries role text and kind 1 an error passed on as it is. Role text may span lines,
    // but a tab, blank text or a C1 control, here U+0085 as the bytes C2 85, makes it unusable. A
    // refusal leaves the earlier proposal standing.
    const Case cases[] = {
        {0, "be terse\nand kind", "be terse\nand kind", std::nullopt},
        {0, "tab\there", "before", "The model returned no usable role text."},
        {0, "  \n ", "before", "The model returned no usable role text."},
        {0, "c1 \xC2\x85", "before", "The model returned no usable role text."},
        {1, "timed out", "before", "timed out"},
    };
    for (const Case& c : cases) {
        AppFixture f;
        // The job number 5 has to match the event's, and the worker must still be held for the
        // answer to count.
        f.state().role_state.draft_job = RoleDraftJob{5, "", std::string("before"), "clarify", std::nullopt, true, false, "", std::nullopt, nullptr};
        f.apply(session::AppEventRoleDrafting{"", c.text, 5, c.kind});
        const RoleDraftJob& job = *f.state().role_state.draft_job;
        EXPECT_EQ(job.proposal, c.proposal) << c.text;
        EXPECT_EQ(job.error, c.error) << c.text;
        EXPECT_FALSE(job.worker_held);
        EXPECT_EQ(f.state().flash_text, "Role draft: /role --review to inspect it.");
    }
    // Another job's answer, or a second one, is dropped.
    AppFixture f;
    f.state().role_state.draft_job = RoleDraftJob{5, "", std::nullopt, "", std::nullopt, true, false, "", std::nullopt, nullptr};
    // Number 6 is not this job, so the worker stays held and the real answer can still arrive.
    f.apply(session::AppEventRoleDrafting{"", "x", 6, 0});
    EXPECT_TRUE(f.state().role_state.draft_job->worker_held);
    f.apply(session::AppEventRoleDrafting{"", "x", 5, 0});
    // The first answer released the worker, so this one finds nobody waiting and "x" stays.
    f.apply(session::AppEventRoleDrafting{"", "y", 5, 0});
    EXPECT_EQ(f.state().role_state.draft_job->proposal, std::optional<std::string>("x"));
}

TEST(ListResults, WindowActionsAreTakenOnlyWhereTheRowAcceptsThem)
{
    // The hook asks for a turn every time, so any difference in effect below comes from the
    // event's own row.
    auto start = [] {
        UiAction a = UiAction::of(UiActionKind::StartTurn);
        a.job = TurnJob{"x", {}, {}, {}, {}};
        return a;
    };
    // Skills and suggestion results do not accept a started turn: the action is dropped and the
    // effect is None.
    const std::vector<std::pair<session::AppEvent, AppEffectKind>> cases = {
        {session::AppEventTaskProgress{}, AppEffectKind::StartTurn},
        {session::AppEventAutoTick{}, AppEffectKind::StartTurn},
        {session::AppEventPullRequestChecks{}, AppEffectKind::StartTurn},
        {session::AppEventSkillsUpdated{}, AppEffectKind::None},
        {session::AppEventSchedulerTick{}, AppEffectKind::StartTurn},
        {session::AppEventSuggestionResult{}, AppEffectKind::None},
    };
    for (const auto& [event, expected] : cases) {
        AppFixture f;
        app_hooks(f.ctx).window_result_apply = [&](AppCtx&, session::AppEvent&&, Instant) { return start(); };
        EXPECT_EQ(app_effect_kind(f.apply(event)), expected) << event.index();
    }
}

TEST(ListResults, LateLinearTickAndIdleSchedulerDrawNothing)
{
    AppFixture f;
    int applied = 0;
    app_hooks(f.ctx).window_result_apply = [&](AppCtx&, session::AppEvent&&, Instant) {
        ++applied;
        return UiAction::nothing();
    };
    // The tick below carries epoch 3, one behind, so it is dropped before the hook is reached. The
    // scheduler tick does reach it, but an action of nothing asks for no redraw.
    f.state().linear_epoch = 4;
    f.apply(session::AppEventLinearTick{3, "old"});
    EXPECT_EQ(applied, 0);
    EXPECT_FALSE(f.ctx.redraw_needed);
    f.apply(session::AppEventSchedulerTick{});
    EXPECT_EQ(applied, 1);
    EXPECT_FALSE(f.ctx.redraw_needed);
}

TEST(ListResults, ModelListForNoShownAccountDrawsNothing)
{
    AppFixture f;
    // Returning false says that no shown account changed, and that alone keeps the screen from
    // being redrawn.
    app_hooks(f.ctx).model_list_change = [](AppState&, std::string_view, std::vector<std::string>&&) { return false; };
    f.apply(session::AppEventModelListFetched{"other", {"m"}});
    EXPECT_FALSE(f.ctx.redraw_needed);
}

TEST(ListResults, WindowResultWithoutItsWindowSaysSo)
{
    AppFixture f;
    // No window_result_apply hook is set here, so the result has nowhere to go and the transcript
    // says so instead of staying silent.
    f.apply(session::AppEventRolePresetsLoaded{});
    EXPECT_EQ(f.state().transcript.back(), "the role presets window is not available yet");
}

} // namespace
} // namespace quarnel::app
