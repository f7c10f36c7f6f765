#include "agent/permissions/model_slots.h"

#include "agent/permissions/rules/rules_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

TEST(ModelSlots, TheSameReferenceKeepsTheOpenSession)
{
    PermitSession session;
    ModelSlot& checker = session.model_slots[ModelRole::Checker];
    checker.reference = "deepseek/deepseek-flash";
    checker.open_session = OpenModelSession{"deepseek-flash", "deepseek", nullptr};
    checker.stamp = std::chrono::system_clock::now();
    model_slot_set_checker(session.model_slots, std::string("deepseek/deepseek-flash"));
    EXPECT_TRUE(checker.open_session);
    EXPECT_TRUE(checker.stamp);
    model_slot_set_checker(session.model_slots, std::string("openai/gpt-5-mini"));
    EXPECT_FALSE(checker.open_session);
    EXPECT_FALSE(checker.stamp);
    EXPECT_EQ(checker.reference, "openai/gpt-5-mini");
}

TEST(ModelSlots, PendingSettingsAreTakenOnce)
{
    PermitSession session;
    session.model_slots[ModelRole::Checker].reference = "a/checker";
    CallDecision judge;
    judge.source = DecisionSource::Judge;
    CallDecision human;
    human.source = DecisionSource::Human;
    session.decisions.push_back({"bash", "{}", std::nullopt, judge});
    session.decisions.push_back({"bash", "{}", std::nullopt, human});

    // Nothing changed: nothing is published.
    model_settings_take_pending(session);
    EXPECT_FALSE(session.published_models->references[0]);

    {
        const std::lock_guard lock(session.pending_models->lock);
        session.pending_models->slots[size_t(ModelRole::Judge)] = PendingModelSlot{"a/judge", ai::EffortLevel::High};
    }
    model_settings_take_pending(session);
    EXPECT_EQ(session.model_slots[ModelRole::Judge].reference, "a/judge");
    EXPECT_EQ(session.model_slots[ModelRole::Judge].effort, ai::EffortLevel::High);
    EXPECT_EQ(session.published_models->references[size_t(ModelRole::Judge)], "a/judge");
    EXPECT_EQ(session.published_models->efforts[size_t(ModelRole::Judge)], ai::EffortLevel::High);
    EXPECT_FALSE(session.pending_models->slots[size_t(ModelRole::Judge)]);
    EXPECT_EQ(session.decisions.size(), 2u);

    // The same checker keeps its verdicts; a new one drops them.
    {
        const std::lock_guard lock(session.pending_models->lock);
        session.pending_models->slots[0] = PendingModelSlot{"a/checker", std::nullopt};
    }
    model_settings_take_pending(session);
    EXPECT_EQ(session.decisions.size(), 2u);
    {
        const std::lock_guard lock(session.pending_models->lock);
        session.pending_models->slots[0] = PendingModelSlot{"b/checker", std::nullopt};
    }
    model_settings_take_pending(session);
    ASSERT_EQ(session.decisions.size(), 1u);
    EXPECT_EQ(session.decisions[0].decision.source, DecisionSource::Human);
}

// A reader beside the session's thread sees the latest setting the front end wrote, before and
// after the session takes it over; a later write wins; nothing written gives nothing.
TEST(ModelSlots, TheLatestSettingStaysReadableAfterItIsTaken)
{
    PermitSession session;
    PendingModelSettings& mailbox = *session.pending_models;
    EXPECT_FALSE(model_settings_latest(mailbox, ModelRole::Checker));
    const auto write = [&](std::optional<ai::EffortLevel> effort) {
        const std::lock_guard lock(mailbox.lock);
        mailbox.slots[size_t(ModelRole::Checker)] = PendingModelSlot{"a/checker", effort};
    };
    write(ai::EffortLevel::Low);
    EXPECT_EQ(model_settings_latest(mailbox, ModelRole::Checker)->effort, ai::EffortLevel::Low);
    model_settings_take_pending(session);
    EXPECT_EQ(model_settings_latest(mailbox, ModelRole::Checker)->effort, ai::EffortLevel::Low);
    write(std::nullopt);
    const std::optional<PendingModelSlot> cleared = model_settings_latest(mailbox, ModelRole::Checker);
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->effort);
    model_settings_take_pending(session);
    EXPECT_FALSE(model_settings_latest(mailbox, ModelRole::Checker)->effort);
    EXPECT_FALSE(model_settings_latest(mailbox, ModelRole::Judge));
}

// Each batch's rules reload takes the side models changed meanwhile before anything is judged.
TEST(ModelSlots, TheRulesReloadTakesPendingModelsFirst)
{
    quarnel::test::TempDir dir;
    PermitSession session;
    session.working_dir = dir.path();
    CallDecision judge;
    judge.source = DecisionSource::Judge;
    session.decisions.push_back({"bash", "{}", std::nullopt, judge});
    {
        const std::lock_guard lock(session.pending_models->lock);
        session.pending_models->slots[0] = PendingModelSlot{"new@custom/b", ai::EffortLevel::Low};
    }
    (void)permit_rules_reload(session);
    EXPECT_EQ(session.model_slots[ModelRole::Checker].reference, "new@custom/b");
    EXPECT_EQ(session.model_slots[ModelRole::Checker].effort, ai::EffortLevel::Low);
    EXPECT_TRUE(session.decisions.empty());
    EXPECT_TRUE(session.rules);
}

TEST(PermitTempDir, OnlyADirectoryThatHoldsNothingOfThePerson)
{
    EXPECT_EQ(permit_temp_dir_for("/tmp/./x/..", std::string("/home/me"), std::nullopt), std::filesystem::path("/tmp"));
    EXPECT_EQ(permit_temp_dir_for("/", std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(permit_temp_dir_for("/home", std::string("/home/me"), std::nullopt), std::nullopt);
    EXPECT_EQ(permit_temp_dir_for("/data", std::nullopt, std::string("/data/cfg/quarnel")), std::nullopt);
}

} // namespace
} // namespace quarnel::agent
