// tests/turn/batch_fixture.h: a batch over a fake dispatcher and a fake permission step, with an
// agent whose last message holds the calls under test.
#pragma once

#include "agent/agent_session.h"
#include "turn/batch_slot.h"
#include "turn/tool_batch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quarnel::turn::test {

// Answers "NAME ran: ARGUMENTS", or what `answer` says; records the calls it ran and how many ran
// at once.
class FakeRunner final : public CallRunner {
public:
    // Called without the runner's lock held, and possibly by several calls at once, so a function
    // set here must guard the data it shares.
    std::function<tools::ToolOutcome(std::string_view name, std::string_view arguments)> answer;

    tools::ToolOutcome run(std::string_view name, std::string_view arguments) override
    {
        {
            // The lock covers only the bookkeeping. Held during the answer, it would make calls
            // run one by one, so most_at_once could never pass 1, and Leave would then wait for a
            // lock its own thread holds.
            std::lock_guard lock(m_lock);
            ran.emplace_back(name);
            ++m_now;
            most_at_once = std::max(most_at_once, m_now);
        }
        // Lowers the count on every way out, also when the answer throws. Otherwise a finished
        // call would still count as running and push up the peak of later ones.
        struct Leave {
            FakeRunner& self;
            ~Leave()
            {
                std::lock_guard lock(self.m_lock);
                --self.m_now;
            }
        } leave{*this};
        if (answer)
            return answer(name, arguments);
        return tools::tool_text(std::string(name) + " ran: " + std::string(arguments));
    }

    // Returns a copy made under the lock, so it can be used while calls are still running. Reading
    // the public list directly is only for when the batch is over.
    std::vector<std::string> ran_calls()
    {
        std::lock_guard lock(m_lock);
        return ran;
    }

    std::vector<std::string> ran;
    // The peak of calls running together: if a second starts before the first has left, m_now
    // reaches 2 and this stays at 2 after both are done.
    size_t most_at_once = 0;

private:
    std::mutex m_lock;
    size_t m_now = 0;
};

// Judges calls from a table: verdict and decision per tool name; names not listed are allowed.
class FakePermit final : public PermitStep {
public:
    // gate reads the first half of an entry and decide the second. They are looked up separately,
    // so a test has to make the two halves agree.
    std::map<std::string, std::pair<VerdictKind, agent::CallDecision>> table;
    bool checker = false;
    // Called inside `check` (on the checker's thread on the split path).
    std::function<void()> on_check;
    std::vector<std::string> notices;
    // SIZE_MAX means that check never ran; 0 would not do, since it is a valid starting index.
    size_t checked_from = SIZE_MAX;

    std::vector<VerdictKind> gate(std::span<const CallRef> calls) override
    {
        // gate refills the names that decide reads later, so it must come first, and each new
        // batch replaces the names of the last. They are stored as strings of their own, so they
        // do not depend on the calls staying alive.
        m_names.clear();
        std::vector<VerdictKind> verdicts;
        for (const CallRef& call : calls) {
            m_names.emplace_back(call.name);
            auto it = table.find(std::string(call.name));
            verdicts.push_back(it == table.end() ? VerdictKind::Allowed : it->second.first);
        }
        return verdicts;
    }
    bool checker_assigned() override { return checker; }
    void check(size_t from, std::span<const ai::ChatMessage>) override
    {
        checked_from = from;
        if (on_check)
            on_check();
    }
    std::vector<agent::CallDecision> decide(size_t from, const std::function<bool()>&) override
    {
        std::vector<agent::CallDecision> out;
        // Decisions begin at the given index: with three calls and from at 1, two come back and
        // the first belongs to the second call. A start past the end gives an empty list.
        for (size_t i = from; i < m_names.size(); ++i) {
            auto it = table.find(m_names[i]);
            out.push_back(it == table.end() ? agent::CallDecision{"", "", std::nullopt, true, agent::DecisionSource::Rule}
                                            : it->second.second);
        }
        return out;
    }
    // Moving the list out leaves it empty, so each notice is handed over once.
    std::vector<std::string> take_notices() override { return std::move(notices); }

private:
    std::vector<std::string> m_names;
};

// One recorded event, with its texts copied.
struct SeenEvent {
    BatchEventKind kind;
    std::string id;
    std::string summary;
    std::string body;
    bool is_error = false;
    bool operator==(const SeenEvent&) const = default;
};

struct BatchFixture {
    agent::AgentState agent;
    std::shared_ptr<tools::ToolContext> context = std::make_shared<tools::ToolContext>();
    BatchCounters counters;
    FakeRunner runner;
    FakePermit permit;
    // When false, run passes a null permit and the batch goes without a permission step.
    bool use_permit = true;
    std::vector<SeenEvent> events;
    std::mutex events_lock;
    // The sink captures this, so the fixture must stay where it was built; its mutex already rules
    // out copying and moving. The event's texts become strings here, so they can be read after the
    // batch has ended.
    BatchSink sink = [this](const BatchEvent& e) {
        std::lock_guard lock(events_lock);
        events.push_back({e.kind, std::string(e.id), std::string(e.summary), std::string(e.body), e.is_error});
    };

    BatchFixture()
    {
        context->working_dir = "/work/project";
        agent::agent_turn_scratch(agent);
    }

    // The model's message: calls named call_1, call_2... in order.
    void message(const std::vector<std::pair<std::string, std::string>>& calls)
    {
        ai::ChatMessage m{ai::Role::Assistant, {}};
        // Numbering restarts at call_1 for every message, so two messages in one history reuse the
        // same ids.
        for (size_t i = 0; i < calls.size(); ++i)
            m.blocks.emplace_back(ai::ToolUseBlock{"call_" + std::to_string(i + 1), calls[i].first, calls[i].second, {}});
        agent.history.push_back(std::move(m));
    }

    std::vector<ai::ToolResultBlock> run()
    {
        BatchEnv env{.agent = agent, .tools = context, .counters = counters, .runner = runner,
                     .permit = use_permit ? &permit : nullptr, .sink = sink};
        std::vector<ai::ToolResultBlock> results;
        // Only tool results are kept, in the order the batch gave them. Other blocks are dropped,
        // so an index here counts results and not the blocks of the message.
        for (ai::ContentBlock& block : tool_batch_run(env))
            if (auto* result = std::get_if<ai::ToolResultBlock>(&block))
                results.push_back(std::move(*result));
        return results;
    }

    // Reads the events without taking their lock, so call it once the batch has returned.
    std::vector<BatchEventKind> event_kinds()
    {
        std::vector<BatchEventKind> kinds;
        for (const SeenEvent& e : events)
            kinds.push_back(e.kind);
        return kinds;
    }
};

} // namespace quarnel::turn::test
