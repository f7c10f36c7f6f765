// The advice jobs: the advisor's prompt and hand-over, advice taken off, the council's sitting on
// its own thread with its progress and answer, and the notes held across a turn.
#include "session/app_event.h"
#include "session/worker/advice_notes.h"

#include <chrono>
#include <gtest/gtest.h>

namespace advice_jobs_test {

using namespace quarnel;
using namespace quarnel::session;
using namespace std::chrono_literals;

struct AdviceFixture : ::testing::Test {
    std::shared_ptr<AppEventChannel> channel;
    std::optional<AppEventSender> sender;
    AdviceBook book;
    std::shared_ptr<AdviceState> state = std::make_shared<AdviceState>();
    agent::AgentState agent;
    std::vector<AdvisorStart> started;

    void SetUp() override
    {
        auto [made, first] = app_event_channel();
        channel = made;
        sender = first;
    }
    AdviceContext context()
    {
        AdviceContext made{*sender, book, state, {}, {}, {1, 2, 3}};
        made.advisor = [this](AdvisorStart start) -> std::expected<void, std::string> {
            started.push_back(std::move(start));
            return {};
        };
        return made;
    }
    std::vector<AppEvent> drain()
    {
        std::vector<AppEvent> events;
        while (std::optional<AppEvent> event = channel->try_pop())
            events.push_back(std::move(*event));
        return events;
    }
};

TEST(AdvisorPrompt, TailSeparatorAndTrimmedQuestion)
{
    EXPECT_EQ(advisor_prompt("", "  why?\n"), "The human's question to you:\nwhy?");
    const std::string prompt = advisor_prompt("Human: hi\nAssistant: hello", "why?");
    EXPECT_TRUE(prompt.starts_with("The tail of the working model's conversation with the human (tool results and "
                                   "thinking are left out \xE2\x80\x94 read what you need yourself):\n\nHuman: hi\n"));
    EXPECT_TRUE(prompt.ends_with("Assistant: hello\n\n---\n\nThe human's question to you:\nwhy?"));
}

TEST_F(AdviceFixture, AdvisorGetsThePromptOrSaysWhyNot)
{
    // The advisor reads the conversation as the advice transcript renders it: the failed call's
    // output only as its redacted tail, the successful one's not at all.
    agent.history = {{ai::Role::User, {ai::TextBlock{"fix it"}}},
                     {ai::Role::Assistant, {ai::ToolUseBlock{"c1", "bash", R"({"command":"make"})", ""}}},
                     {ai::Role::User, {ai::ToolResultBlock{"c1", "make: *** no rule\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n"
                                                            "QyNTUxOQAAACDmK3Zr\n-----END OPENSSH PRIVATE KEY-----\n"
                                                            "key sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123456789", true}}},
                     {ai::Role::Assistant, {ai::ToolUseBlock{"c2", "read", R"({"path":"Makefile"})", ""}}},
                     {ai::Role::User, {ai::ToolResultBlock{"c2", "all: secret body", false}}}};
    AdviceContext made = context();
    EXPECT_FALSE(advisor_job(made, agent, 5, " how? ", "gpt", 1));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].request, 5u);
    EXPECT_EQ(started[0].label, "gpt");
    EXPECT_EQ(started[0].flags, 1);
    const std::string& prompt = started[0].prompt;
    EXPECT_NE(prompt.find(":\n\nHuman: fix it\n\nAssistant: · bash "), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("\n\nHuman: ! error: make: *** no rule\n[redacted]\n[redacted]\n\nAssistant: · read "), std::string::npos)
        << prompt;
    EXPECT_EQ(prompt.find("secret body"), std::string::npos) << prompt;
    EXPECT_EQ(prompt.find("sk-ant"), std::string::npos) << prompt;
    for (const char* key_line : {"b3BlbnNzaC1rZXktdjEAAAAA", "QyNTUxOQAAACDmK3Zr", "PRIVATE KEY"})
        EXPECT_EQ(prompt.find(key_line), std::string::npos) << key_line;
    EXPECT_TRUE(prompt.ends_with("\n\n---\n\nThe human's question to you:\nhow?")) << prompt;
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(book.latest_request, 5u);

    // Taken off: the answer is "taken off", and nothing starts.
    state->taken_off_through = 6;
    EXPECT_FALSE(advisor_job(made, agent, 6, "again?", "gpt", 0));
    std::vector<AppEvent> events = drain();
    ASSERT_EQ(events.size(), 1u);
    const auto& answer = std::get<AppEventAdvisorAnswer>(events[0]);
    EXPECT_TRUE(answer.failed);
    EXPECT_EQ(answer.text, ADVICE_TAKEN_OFF);
    EXPECT_EQ(answer.request.request, 6u);
    EXPECT_EQ(started.size(), 1u);

    // A runner that cannot start answers with its error; a later request is not taken off.
    made.advisor = [](AdvisorStart) -> std::expected<void, std::string> { return std::unexpected("no seat"); };
    EXPECT_FALSE(advisor_job(made, agent, 7, "q", "gpt", 0));
    events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<AppEventAdvisorAnswer>(events[0]).text, "no seat");
}

class FakeCouncil final : public CouncilService {
public:
    std::expected<std::string, std::string> run(const CouncilArgs& args, const std::function<bool()>& cancelled,
                                                const std::function<void(std::string)>& progress) override
    {
        seen = args;
        progress("seat 1 answered");
        progress("seat 2 answered");
        if (cancelled())
            return std::unexpected("stopped");
        return "the council says yes";
    }
    CouncilArgs seen;
};

TEST_F(AdviceFixture, CouncilSitsOnItsThreadAndReports)
{
    auto council = std::make_shared<SharedCouncil>();
    auto owned = std::make_unique<FakeCouncil>();
    FakeCouncil* fake = owned.get();
    council->service = std::move(owned);
    AdviceContext made = context();
    made.council = council;
    agent.model = "m1";
    agent.account_text = "acct";
    EXPECT_FALSE(council_job(made, agent, 9, "is it done?", {"a", "b"}));
    std::vector<AppEvent> events;
    for (int i = 0; i < 3; ++i) {
        std::optional<AppEvent> event = channel->pop_until(std::chrono::steady_clock::now() + 10s);
        ASSERT_TRUE(event) << "event " << i;
        events.push_back(std::move(*event));
    }
    EXPECT_EQ(std::get<AppEventJobUsage>(events[0]).text, "seat 1 answered");
    EXPECT_EQ(std::get<AppEventJobUsage>(events[0]).job, 9u);
    EXPECT_EQ(std::get<AppEventJobUsage>(events[1]).text, "seat 2 answered");
    const auto& answer = std::get<AppEventAdvisorAnswer>(events[2]);
    EXPECT_FALSE(answer.failed);
    EXPECT_EQ(answer.text, "the council says yes");
    EXPECT_EQ(answer.request.model, COUNCIL_LABEL);
    EXPECT_EQ(answer.request.question, "is it done?");
    {
        const std::lock_guard hold(council->lock);
        EXPECT_EQ(fake->seen.members, (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(fake->seen.account, "acct");
        EXPECT_EQ(fake->seen.model, "m1");
        EXPECT_EQ(fake->seen.settings, (std::array<uint64_t, 3>{1, 2, 3}));
    }

    // Without a council the job says so at once.
    made.council = nullptr;
    EXPECT_FALSE(council_job(made, agent, 10, "q", {}));
    std::optional<AppEvent> refused = channel->pop_until(std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(refused);
    EXPECT_NE(std::get<AppEventAdvisorAnswer>(*refused).text.find("not available yet"), std::string::npos);
}

TEST_F(AdviceFixture, CancelledSittingAnswersWithItsReason)
{
    auto council = std::make_shared<SharedCouncil>();
    council->service = std::make_unique<FakeCouncil>();
    state->taken_off_through = 4;
    council_sitting(*sender, council, state, {}, 4);
    const std::vector<AppEvent> events = drain();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(std::get<AppEventAdvisorAnswer>(events[2]).failed);
    EXPECT_EQ(std::get<AppEventAdvisorAnswer>(events[2]).text, "stopped");
}

TEST_F(AdviceFixture, NotesWaitForATurnThatSendsThem)
{
    book.pending = {"first", "   ", "second"};
    advice_turn_start(book, agent);
    // Blank notes never reach the model.
    EXPECT_EQ(agent.pending_inserts, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(book.pending.empty());
    // The turn failed before sending; a note came meanwhile: the old ones go first next time.
    book.pending.push_back("third");
    advice_turn_end(book, agent);
    EXPECT_TRUE(agent.pending_inserts.empty());
    EXPECT_EQ(book.pending, (std::vector<std::string>{"first", "second", "third"}));
    // A new conversation drops them.
    advice_new_conversation(book);
    EXPECT_TRUE(book.pending.empty());
}

} // namespace advice_jobs_test
