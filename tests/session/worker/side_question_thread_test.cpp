// The side-question thread on a real thread: the snapshot asked for and delivered, the context
// prepared once per conversation, collected text and the answer posted, the failures of the
// snapshot, a late delivery ignored, and a withdrawn request that gives no event.
#include "session/worker/side_question_thread.h"
#include "session/app_event.h"
#include "agent/agent_session.h"
#include "agent/request_prepare.h"

#include <gtest/gtest.h>

#include <thread>

namespace side_question_thread_test {

using namespace quarnel;
using namespace quarnel::session;
using namespace std::chrono_literals;

struct SideFixture : ::testing::Test {
    std::shared_ptr<AppEventChannel> channel;
    std::optional<AppEventSender> sender;
    std::shared_ptr<SideQuestionQueue> queue = std::make_shared<SideQuestionQueue>();
    std::shared_ptr<SideSnapshotSlot> slot = std::make_shared<SideSnapshotSlot>();
    std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> prepared = std::make_shared<std::atomic<int>>(0);
    std::string conversation = "Human: hi";
    std::optional<std::string> deliver_error;
    bool deliver = true;
    std::thread thread;

    void SetUp() override
    {
        auto [made, first] = app_event_channel();
        channel = made;
        sender = first;
    }
    void TearDown() override
    {
        queue->close();
        if (thread.joinable())
            thread.join();
    }
    SideThreadState state()
    {
        SideThreadState made{*sender, queue, slot, {}, {}, {}, std::nullopt, std::nullopt, nullptr, 200ms};
        // The UI answers the request on its own thread, as the main loop would.
        made.request_snapshot = [this] {
            asked->fetch_add(1);
            if (!deliver)
                return true;
            SideSnapshot snapshot{conversation, nullptr, "", "", 0};
            snapshot.model = "m1";
            snapshot.account = "openai";
            std::variant<SideSnapshot, std::string> content = snapshot;
            if (deliver_error)
                content = *deliver_error;
            std::thread([slot = slot, content] { side_snapshot_deliver(*slot, content); }).detach();
            return true;
        };
        made.prepare = [prepared = prepared](std::string_view text) -> std::optional<std::expected<SidePrepared, std::string>> {
            prepared->fetch_add(1);
            return SidePrepared(std::make_shared<std::string>(text));
        };
        made.step = [](const SideQuestionRequest&, const SidePrepared& context, const SideSnapshot& snapshot, const auto&, const auto&,
                       SideProgress& progress) -> SideStepResult {
            progress.collected = "thinking aloud";
            SideStepAnswer answer;
            answer.tag = 1;
            answer.text = "about " + snapshot.conversation + (context ? " (prepared)" : "");
            answer.ending = SideAnswerEnding::WantedTool;
            answer.wanted_tool = "bash";
            return answer;
        };
        return made;
    }
    void start() { thread = std::thread([s = state()]() mutable { side_question_thread_run(std::move(s)); }); }
    AppEventSideAnswer next()
    {
        std::optional<AppEvent> event = channel->pop_until(std::chrono::steady_clock::now() + 10s);
        EXPECT_TRUE(event);
        if (!event)
            return {};
        return std::get<AppEventSideAnswer>(*event);
    }
    void ask(std::string question, uint32_t number, bool reuse = false,
             std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false))
    {
        ASSERT_TRUE(queue->send({std::move(question), number, reuse, std::move(cancel)}));
    }
};

TEST_F(SideFixture, AnswersAndPreparesOncePerConversation)
{
    start();
    ask("what now?", 1);
    const AppEventSideAnswer collected = next();
    EXPECT_EQ(collected.step, SIDE_STEP_TEXT);
    EXPECT_EQ(collected.answer.text, "thinking aloud");
    EXPECT_EQ(collected.answer.request, 1u);
    const AppEventSideAnswer answer = next();
    EXPECT_EQ(answer.step, 1);
    EXPECT_EQ(answer.answer.text, "about Human: hi (prepared)");
    EXPECT_EQ(answer.question, "what now?");
    // The statistics name who answered and how the answer ended.
    EXPECT_EQ(answer.model, "m1");
    EXPECT_EQ(answer.account, "openai");
    EXPECT_EQ(answer.ending, SideAnswerEnding::WantedTool);
    EXPECT_EQ(answer.wanted_tool, "bash");
    ask("and then?", 2);
    next();
    EXPECT_EQ(next().answer.request, 2u);
    EXPECT_EQ(prepared->load(), 1);
    EXPECT_EQ(asked->load(), 2);
    // Reusing the snapshot asks the UI for nothing.
    ask("once more", 3, true);
    next();
    next();
    EXPECT_EQ(asked->load(), 2);
}

TEST_F(SideFixture, SnapshotFailuresAreReported)
{
    deliver_error = "no conversation yet";
    start();
    ask("q", 5);
    AppEventSideAnswer failed = next();
    EXPECT_EQ(failed.step, SIDE_STEP_FAILED);
    EXPECT_TRUE(failed.answer.failed);
    EXPECT_EQ(failed.answer.text, "no conversation yet");
}

TEST_F(SideFixture, NoDeliveryInTimeAndAClosingUi)
{
    deliver = false;
    start();
    ask("q", 6);
    EXPECT_EQ(next().answer.text, TEXT_SIDE_LATE);
    queue->close();
    thread.join();

    SideThreadState closing = state();
    closing.request_snapshot = [] { return false; };
    auto other = std::make_shared<SideQuestionQueue>();
    closing.queue = other;
    ASSERT_TRUE(other->send({"q", 7, false, std::make_shared<std::atomic<bool>>(false)}));
    other->close();
    side_question_thread_run(std::move(closing));
    EXPECT_EQ(next().answer.text, TEXT_SIDE_CLOSING);
}

TEST_F(SideFixture, AWithdrawnRequestGivesNoEvent)
{
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    ASSERT_TRUE(queue->send({"q", 8, false, cancel}));
    ASSERT_TRUE(queue->send({"q2", 9}));
    queue->close();
    side_question_thread_run(state());
    // Only the second request answered.
    std::vector<AppEventSideAnswer> events;
    while (std::optional<AppEvent> event = channel->try_pop())
        events.push_back(std::get<AppEventSideAnswer>(*event));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].answer.request, 9u);
    EXPECT_EQ(events[1].answer.request, 9u);
    EXPECT_EQ(asked->load(), 1);
}

// The person's duties stand in the side question's instructions as in the session's own
// requests: before the closing follow-ups instruction; none while the prompt goes out unchanged.
TEST(SideSnapshotOf, TheSessionsDutiesStandInTheInstructions)
{
    quarnel::agent::AgentState agent;
    agent.model = "flash";
    const std::string follow_ups(quarnel::agent::FOLLOW_UPS_INSTRUCTION);
    agent.model_record.system_prompt = "Be brief." + follow_ups;
    agent.model_record.prompt_sections = {{std::string(quarnel::agent::FOLLOW_UPS_SECTION), follow_ups.size()}};
    EXPECT_EQ(quarnel::session::side_snapshot_of(agent).system_prompt, "Be brief." + follow_ups);
    quarnel::agent::RequestAssemblyState& assembly = quarnel::agent::agent_turn_scratch(agent).assembly;
    assembly.duties = quarnel::agent::DutiesRecord{"Review every diff.", {}};
    EXPECT_EQ(quarnel::session::side_snapshot_of(agent).system_prompt,
              "Be brief.\n\n" + std::string(quarnel::agent::DUTIES_HEADER) + "Review every diff." + follow_ups);
    assembly.overlay.persona_suppressed = true;
    EXPECT_EQ(quarnel::session::side_snapshot_of(agent).system_prompt, "Be brief." + follow_ups);
}

} // namespace side_question_thread_test

namespace side_question_thread_test {

TEST(SideSnapshotOf, CarriesTheTurnsTextsWithTheModelLabelAndProvider)
{
    quarnel::agent::AgentState agent;
    agent.model = "flash";
    agent.history.push_back({quarnel::ai::Role::User, {quarnel::ai::TextBlock{"hi"}}});
    agent.history.push_back({quarnel::ai::Role::Assistant, {quarnel::ai::TextBlock{"hello"}}});
    struct Case {
        std::string account;
        std::string label;
        std::string provider;
    };
    const Case cases[] = {
        {"", "flash", ""},
        {"deepseek", "flash@deepseek", "deepseek"},
        {"deepseek/work", "flash@deepseek/work", "deepseek"},
    };
    for (const Case& c : cases) {
        agent.account_text = c.account;
        const quarnel::session::SideSnapshot snapshot = quarnel::session::side_snapshot_of(agent);
        EXPECT_EQ(snapshot.conversation, "Human: hi\n\nAssistant: hello");
        EXPECT_EQ(snapshot.first, c.label);
        EXPECT_EQ(snapshot.second, c.provider);
        EXPECT_EQ(snapshot.model, "flash");
        EXPECT_EQ(snapshot.account, c.account);
    }
}

// The messages the side question sends: texts only, a turn split by its tool exchanges one
// message again, so the roles alternate; a tool's output (a key in it) never goes along.
TEST(SideSnapshotOf, MessagesCarryTheTurnsTextsOnlyWithTheRolesAlternating)
{
    using namespace quarnel::ai;
    quarnel::agent::AgentState agent;
    agent.model = "flash";
    agent.model_record.system_prompt = "Be brief.";
    agent.history.push_back({Role::User, {TextBlock{"read the key"}}});
    agent.history.push_back({Role::Assistant, {TextBlock{"reading"}, ToolUseBlock{"t1", "read", "{}", ""}}});
    ToolResultBlock result;
    result.tool_use_id = "t1";
    result.content = "-----BEGIN PRIVATE KEY-----";
    agent.history.push_back({Role::User, {result}});
    agent.history.push_back({Role::Assistant, {TextBlock{"it is a key"}}});
    const quarnel::session::SideSnapshot snapshot = quarnel::session::side_snapshot_of(agent);
    const std::vector<ChatMessage> expected = {
        {Role::User, {TextBlock{"read the key"}}},
        {Role::Assistant, {TextBlock{"reading\nit is a key"}}},
    };
    EXPECT_EQ(snapshot.messages, expected);
    EXPECT_EQ(snapshot.system_prompt, "Be brief.");
}

} // namespace side_question_thread_test
