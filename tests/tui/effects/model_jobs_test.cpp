// The model's jobs for the session worker: a switch effect becomes the worker's switch job, the
// switch the picker sync queued goes once, and a new effort ladder goes as the ladder job, with
// the job that keeps a configured level beyond the model's list only when that level may stay.
#include "tui/effects/model_jobs.h"

#include "app/models/effort_rules.h"
#include "app/models/model_switch.h"
#include "app/models/models_state.h"

#include <gtest/gtest.h>

namespace quarnel::tui {
namespace {

using L = ai::EffortLevel;

// Each test fills the slots in `state.models`, runs `model_jobs_step` and reads `posted`, which
// keeps the jobs in the order they were sent. No worker runs behind it.
struct ModelJobs : ::testing::Test {
    app::AppState state;
    std::vector<session::SessionJob> posted;
    JobPost post = [this](session::SessionJob job) {
        posted.push_back(std::move(job));
        return true;
    };

    void SetUp() override
    {
        state.current_model = "m";
        state.current_account = "openai";
        state.effort_level = L::High;
        // The configured level for m2 differs from the session's High, so a switch job that
        // carries Low can only have taken it from the settings.
        state.settings.model_efforts.push_back({"m2", L::Low});
    }
};

TEST_F(ModelJobs, ASwitchEffectBecomesTheWorkersSwitchJob)
{
    const app::EffectSwitchModel effect{"m2@openai", {{"m2", L::Low}}};
    const session::SessionJob job = model_switch_job_of(effect);
    EXPECT_EQ(job.kind, session::SessionJobKind::EffortWords);
    // The kind and the payload are checked apart: `std::get` throws when the variant holds another
    // job type, which fails the test even if the kind matched.
    EXPECT_EQ(std::get<session::EffortWordsJob>(job.payload),
              (session::EffortWordsJob{"m2@openai", {{"m2", L::Low}}}));
}

TEST_F(ModelJobs, TheQueuedSwitchGoesOnceWithTheSettingsEfforts)
{
    Result<state::ModelRef> ref = state::model_ref_parse("m2@openai");
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(ref);
    // The switch only waits in the slot here; nothing is posted until the step runs.
    state.models->queued_model_switch = app::app_switch_model(state, std::move(*ref));
    model_jobs_step(state, post);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].kind, session::SessionJobKind::EffortWords);
    EXPECT_EQ(std::get<session::EffortWordsJob>(posted[0].payload),
              (session::EffortWordsJob{"m2@openai", {{"m2", L::Low}}}));
    EXPECT_FALSE(state.models->queued_model_switch);
    // The same state again: the first step emptied the slot, so the count stays at 1.
    model_jobs_step(state, post);
    EXPECT_EQ(posted.size(), 1u) << "taken once";

    // What waits there and is no switch is dropped.
    state.models->queued_model_switch = app::UiAction::nothing();
    // The slot is filled, but with an action that is no switch: it must be emptied without a
    // second post.
    model_jobs_step(state, post);
    EXPECT_EQ(posted.size(), 1u);
    EXPECT_FALSE(state.models->queued_model_switch);
}

TEST_F(ModelJobs, TheEffortUpdateGoesAsTheLadderJob)
{
    // One bit per level, at the position of its enum value, next to the flag `EFFORT_SET_KNOWN`.
    // Low and High are in the set, so the update's High is covered and the ladder job goes alone.
    const ai::EffortSet set = ai::EFFORT_SET_KNOWN | (1u << uint8_t(L::Low)) | (1u << uint8_t(L::High));
    state.models->pending_effort_update = app::PendingEffortUpdate{"m", set, L::High};
    model_jobs_step(state, post);
    ASSERT_EQ(posted.size(), 1u) << "a level in the model's list needs no keeping";
    EXPECT_EQ(posted[0].kind, session::SessionJobKind::ModelLadder);
    EXPECT_EQ(std::get<session::ModelLadderJob>(posted[0].payload),
              (session::ModelLadderJob{"m", uint64_t(set), uint8_t(L::High)}));
    EXPECT_FALSE(state.models->pending_effort_update);
    model_jobs_step(state, post);
    EXPECT_EQ(posted.size(), 1u) << "taken once";
}

TEST_F(ModelJobs, AConfiguredLevelBeyondTheListIsKeptForTheModel)
{
    // A "-fast" model may take levels beyond its list; Max is configured for it.
    state.current_model = "m-fast";
    // Only Low is listed, which puts the configured Max outside the set.
    const ai::EffortSet set = ai::EFFORT_SET_KNOWN | (1u << uint8_t(L::Low));
    state.settings.model_levels.push_back({"m-fast", set});
    state.settings.model_efforts.push_back({"m-fast", L::Max});
    app::app_apply_model_limits(state);
    // The precondition for the second job: Max must be allowed although the list lacks it. It is
    // checked first so that a failure here is not mistaken for one in the step.
    ASSERT_TRUE(app::effort_level_allowed(state, L::Max, state.settings.model_efforts));
    state.models->pending_effort_update = app::PendingEffortUpdate{"m-fast", set, L::Max};
    model_jobs_step(state, post);
    // The ladder goes first, then the level to keep; the two empty optionals show that the second
    // job carries nothing but the level.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].kind, session::SessionJobKind::ModelLadder);
    EXPECT_EQ(posted[1].kind, session::SessionJobKind::ModelControls);
    EXPECT_EQ(std::get<session::ModelSettingsChange>(posted[1].payload),
              (session::ModelSettingsChange{"m-fast", uint8_t(L::Max), std::nullopt, std::nullopt}));
}

TEST_F(ModelJobs, WithoutAWorkerEverythingIsDroppedOnce)
{
    state.models->pending_effort_update = app::PendingEffortUpdate{"m", 0, L::High};
    Result<state::ModelRef> ref = state::model_ref_parse("m2@openai");
    ASSERT_TRUE(ref);
    state.models->queued_model_switch = app::app_switch_model(state, std::move(*ref));
    // With an empty `JobPost` both slots must still be cleared, or a later step that has a worker
    // would send stale jobs.
    model_jobs_step(state, JobPost{});
    EXPECT_FALSE(state.models->pending_effort_update);
    EXPECT_FALSE(state.models->queued_model_switch);
}

} // namespace
} // namespace quarnel::tui
