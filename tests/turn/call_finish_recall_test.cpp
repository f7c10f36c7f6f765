// The memory recall of a finished call: what it searches for.
#include "agent/agent_session.h"
#include "agent/run/todo_clock.h"
#include "tests/turn/batch_fixture.h"
#include "tools/fronts/memory_tools.h"

#include <gtest/gtest.h>

namespace quarnel::turn {
namespace {

// A store with recall on that records the texts it was asked to split into words; a message
// wrapped in "<wrap>" holds nothing of the person's own.
class RecallQueryStore final : public tools::MemoryService {
public:
    // One entry for each call of `recall_tokenize`, in order, so the test can check both how often
    // recall searched and for what.
    std::vector<std::string> queries;

    Result<tools::MemoryRecallSettings> recall_settings() override { return tools::MemoryRecallSettings{true, 4096}; }
    Result<bool> with_facts(const std::function<void(std::span<const tools::MemoryFact>)>& read) override
    {
        // The reader is still called, with no facts, so the search goes through its normal steps
        // without anything to match.
        read({});
        return true;
    }
    void notify() override {}
    std::string prompt_strip_wrappers(std::string_view text) override
    {
        return text.starts_with("<wrap>") ? std::string() : std::string(text);
    }
    std::vector<std::string> recall_tokenize(std::string_view text) override
    {
        queries.emplace_back(text);
        // Returning no words is enough, because the test looks at the text that came in and not at
        // what recall finds.
        return {};
    }
};

agent::TodoStep recall_query_step(uint32_t id, std::string text, agent::TodoState state)
{
    agent::TodoStep step;
    step.id = id;
    step.text = std::move(text);
    step.state = state;
    return step;
}

TEST(CallFinishRecall, AnEmptyMessageSearchesForTheTodoStepsInProgress)
{
    struct Case {
        const char* name;
        std::optional<std::string> message; // none: the turn has no person's message
        bool todo;
        std::string query;
    };
    const Case cases[] = {
        {"the person's words", "fix the parser", true, "fix the parser"},
        {"no message: the steps in progress", std::nullopt, true, "parse headers\nwrite tests"},
        {"only wrappers: the steps in progress", "<wrap>note</wrap>", true, "parse headers\nwrite tests"},
        {"no todo list: nothing to search for", "<wrap>note</wrap>", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::BatchFixture f;
        f.use_permit = false;
        auto store = std::make_shared<RecallQueryStore>();
        f.context->memory = store;
        f.context->working_dir = "/p";
        if (c.todo) {
            // Steps 2 and 4 are in progress, with a finished step before them and a waiting one
            // between them. The expected query joins just those two with a newline, in list order:
            // "parse headers\nwrite tests".
            f.context->todo = std::make_shared<agent::TodoList>();
            f.context->todo->steps = {recall_query_step(1, "read the code", agent::TodoState::Done),
                                      recall_query_step(2, "parse headers", agent::TodoState::Doing),
                                      recall_query_step(3, "later", agent::TodoState::Todo),
                                      recall_query_step(4, "write tests", agent::TodoState::Doing)};
        }
        if (c.message) {
            f.agent.history.push_back({ai::Role::User, {ai::TextBlock{*c.message}}});
            // The person's message is the first one in the history, hence index 0. In the case
            // without a message the index stays unset.
            agent::agent_turn_scratch(f.agent).person_message_index = 0;
        }
        f.message({{"read", R"({"path":"a.cpp"})"}});
        f.run();
        ASSERT_EQ(store->queries.size(), 1u);
        EXPECT_EQ(store->queries[0], c.query);
    }
}

} // namespace
} // namespace quarnel::turn
