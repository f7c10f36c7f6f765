// Turn records: the one key form of learned limits, saturating run totals, event kinds.
#include "agent/turn_records.h"
#include "agent/turn_event.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

TEST(AgentTurnLearnedLimits, OneKeyFormForEverySpelling)
{
    struct Case {
        const char* model;
        const char* account;
        const char* key;
    };
    const Case cases[] = {
        {"gpt-6", "openai", "gpt-6@openai"},
        {"gpt-6", "", "gpt-6"},
        {"gpt-6@openai", "openai", "gpt-6@openai"},          // the model already names the account
        {"gpt-6@openai/work", "openai/work", "gpt-6@openai/work"},
        {"vendor/model-x", "openrouter/alias", "vendor/model-x@openrouter/alias"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(learned_limit_key(c.model, c.account), c.key) << c.model << " / " << c.account;
}

TEST(AgentTurnLearnedLimits, WrittenUnderOneSpellingFoundUnderTheOther)
{
    std::vector<LearnedLimit> limits;
    learned_limit_record(limits, learned_limit_key("claude-opus-5@anthropic", "anthropic"), LearnedLimitKind::OutputCap,
                         32000);
    const LearnedLimit* found =
        learned_limit_find(limits, learned_limit_key("claude-opus-5", "anthropic"), LearnedLimitKind::OutputCap);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->value, 32000u);
    // Another kind under the same key is another fact.
    EXPECT_EQ(learned_limit_find(limits, found->key, LearnedLimitKind::RefusedServiceTier), nullptr);

    // A second record of the same fact replaces the value instead of piling up.
    learned_limit_record(limits, found->key, LearnedLimitKind::OutputCap, 16000);
    ASSERT_EQ(limits.size(), 1u);
    EXPECT_EQ(limits[0].value, 16000u);
    learned_limit_record(limits, found->key, LearnedLimitKind::RefusedServiceTier, 0);
    EXPECT_EQ(limits.size(), 2u);
}

TEST(AgentTurnOutcome, RunTotalsSaturateAndTakeTheLastStopReason)
{
    TurnOutcome outcome;
    TurnAnswer first;
    first.usage.input = UINT64_MAX - 5;
    first.usage.output = 10;
    first.usage.cost = UINT64_MAX - 1;
    first.stop_reason = static_cast<uint8_t>(ai::StopReason::ToolUse);
    TurnAnswer second;
    second.usage.input = 100;
    second.usage.output = 20;
    second.usage.cost = 5;
    turn_outcome_add_exchange(outcome, first);
    turn_outcome_add_exchange(outcome, second);
    EXPECT_EQ(outcome.usage.input, UINT64_MAX);
    EXPECT_EQ(outcome.usage.output, 30u);
    EXPECT_EQ(outcome.usage.cost, UINT64_MAX);
    // The last exchange reported no stop reason: the run ends with the byte 10.
    EXPECT_EQ(outcome.stop_reason, ai::STOP_REASON_NONE);
}

TEST(AgentTurnEvents, KindsAndTheirTexts)
{
    ai::Usage usage;
    EXPECT_EQ(TurnEvent::step_end(usage, 0).kind, TurnEventKind::StepEnd);
    usage.cost = 0;
    EXPECT_EQ(TurnEvent::step_end(usage, 0).kind, TurnEventKind::StepEndCosted);

    const std::string block = "hello world";
    const TurnEvent text = TurnEvent::text(std::string_view(block).substr(6));
    EXPECT_EQ(static_cast<uint32_t>(text.kind), 3u);
    EXPECT_EQ(text.text_view(), "world");
    EXPECT_EQ(text.text_view().data(), block.data() + 6); // lent, not copied
    EXPECT_EQ(static_cast<uint32_t>(TurnEvent::thinking({}).kind), 4u);
    EXPECT_EQ(TurnEvent::status("retrying").text_view(), "retrying");
    EXPECT_EQ(static_cast<uint32_t>(TurnEvent::message_started().kind), 2u);
    EXPECT_TRUE(TurnEvent::message_started().text_view().empty());
}

} // namespace
} // namespace quarnel::agent
