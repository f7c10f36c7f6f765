// The relay of a subagent's permission questions: the control-line fields, the answer lines both
// ways, the parent's asker as a subagent's question reaches it, the relay thread's answer on the
// run's queue, and the child's reader, which tells answers from letters.
#include "session/task/task_relay.h"

#include "session/oneshot/task_asker.h"
#include "session/task/task_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace quarnel::session {
namespace {

using namespace std::chrono_literals;
using Kind = agent::PermissionAnswer::Kind;

// An asker that keeps the questions it was asked and gives one fixed answer.
class FixedAsker final : public agent::PermissionAsker {
public:
    // The slot takes ownership of the asker, so the list of questions is shared: the test can
    // still read it once the asker itself is out of reach.
    FixedAsker(agent::PermissionAnswer answer, std::shared_ptr<std::vector<agent::PermissionQuestion>> seen)
        : m_answer(std::move(answer)), m_seen(std::move(seen))
    {
    }
    agent::PermissionAnswer ask(const agent::PermissionQuestion& question, const agent::InterruptedTest&) override
    {
        m_seen->push_back(question);
        return m_answer;
    }
    bool can_ask() const override { return true; }

private:
    agent::PermissionAnswer m_answer;
    std::shared_ptr<std::vector<agent::PermissionQuestion>> m_seen;
};

std::shared_ptr<agent::SharedAskerSlot> slot_with(agent::PermissionAnswer answer,
                                                  std::shared_ptr<std::vector<agent::PermissionQuestion>> seen)
{
    auto slot = std::make_shared<agent::SharedAskerSlot>();
    agent::permit_install_asker(*slot, std::make_unique<FixedAsker>(std::move(answer), std::move(seen)));
    return slot;
}

TEST(TaskRelay, FieldsSurviveTheLine)
{
    // A tab stays as it is although it separates fields: the free text is the last field of an
    // answer line, so a tab in it is not taken for a separator.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"two\nlines", "two\\nlines"},
        {"cr\r and \\ back", "cr\\r and \\\\ back"},
        {"tab\tstays", "tab\tstays"},
        {"\\n is not a feed", "\\\\n is not a feed"},
    };
    for (const auto& [text, escaped] : cases) {
        EXPECT_EQ(line_field_escape(text), escaped);
        EXPECT_EQ(task_input_unescape(escaped + "\r\n"), text);
    }
    // A backslash before another character is dropped, the character kept; every line end goes.
    EXPECT_EQ(task_input_unescape("a\\qb\\"), "aqb");
    // The last backslash stands before the line end and leaves nothing behind, neither itself nor
    // the CR.
    EXPECT_EQ(task_input_unescape("a\\nb\\\\c\\\r\n"), "a\nb\\c");
    EXPECT_EQ(task_input_unescape("x\\ry\\q\n\n\r"), "x\ry" "q");
    EXPECT_EQ(task_input_unescape(""), "");
}

TEST(TaskRelay, AnswerLinesAsWritten)
{
    // The tab after allow is part of the format even with an empty reason: the reader does not
    // accept allow without it.
    EXPECT_EQ(task_answer_line(7, {Kind::Allow, {}}), "\\a7\tallow\t\n");
    EXPECT_EQ(task_answer_line(7, {Kind::AllowAlways, {}}), "\\a7\tremember\t\n");
    // Other positive answers of the person's card are an allow to the child.
    EXPECT_EQ(task_answer_line(7, {Kind::AllowYolo, {}}), "\\a7\tallow\t\n");
    EXPECT_EQ(task_answer_line(2, agent::PermissionAnswer::deny("no\nway \\ here")), "\\a2\tdeny\tno\\nway \\\\ here\n");
}

TEST(TaskRelay, AnswerLinesAsRead)
{
    const auto answer = [](uint64_t id, agent::PermissionAnswer a) { return std::make_optional(TaskAnswerLine{id, a}); };
    struct Case {
        const char* line;
        std::optional<TaskAnswerLine> expected;
    };
    // Doubt ends in a refusal: an unknown word is a deny that keeps the rest as its reason.
    // Whether the line is an answer at all depends on the backslash, the a and an id that fits 64
    // bits; +12 reads as 12, while -12, 1x, a missing number or one above UINT64_MAX makes it a
    // letter.
    const Case cases[] = {
        {"\\a1\tallow\t\n", answer(1, {Kind::Allow, {}})},
        {"\\a+12\tremember\t\n", answer(12, {Kind::AllowAlways, {}})},
        {"\\a3\tdeny\tnot\\nnow\n", answer(3, agent::PermissionAnswer::deny("not\nnow"))},
        {"\\a3\tdeny", answer(3, agent::PermissionAnswer::deny())},
        // The line end stays in the last field: "allow" without its tab is no allow.
        {"\\a4\tallow\n", answer(4, agent::PermissionAnswer::deny())},
        {"\\a5\tmaybe\ta\tb\n", answer(5, agent::PermissionAnswer::deny("a\tb"))},
        {"\\a18446744073709551615\tallow\t\n", answer(UINT64_MAX, {Kind::Allow, {}})},
        // Letters, not answers.
        {"\\a-12\tallow\t\n", std::nullopt},
        {"\\a1x\tallow\t\n", std::nullopt},
        {"\\a18446744073709551616\tallow\t\n", std::nullopt},
        {"\\a\tallow\t\n", std::nullopt},
        {"a1\tallow\t\n", std::nullopt},
        {"\\a", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(task_answer_line_parse(c.line), c.expected);
    }
}

TEST(TaskRelay, TheParentsAskerSeesASubagentsQuestion)
{
    auto seen = std::make_shared<std::vector<agent::PermissionQuestion>>();
    agent::PermissionQuestion question;
    question.name = "bash";
    question.summary = "touch a";
    question.offer_yolo = true;
    // The wider allows, AllowAuto and AllowYolo, shrink to a plain Allow; AllowAlways and a deny
    // with its reason pass unchanged.
    const std::pair<agent::PermissionAnswer, agent::PermissionAnswer> cases[] = {
        {{Kind::Allow, {}}, {Kind::Allow, {}}},
        {{Kind::AllowAlways, {}}, {Kind::AllowAlways, {}}},
        {{Kind::AllowAuto, {}}, {Kind::Allow, {}}},
        {{Kind::AllowYolo, {}}, {Kind::Allow, {}}},
        {agent::PermissionAnswer::deny("why"), agent::PermissionAnswer::deny("why")},
    };
    for (const auto& [given, expected] : cases) {
        const std::shared_ptr<agent::SharedAskerSlot> slot = slot_with(given, seen);
        EXPECT_EQ(subagent_asker_ask(*slot, question, {}), expected);
    }
    ASSERT_FALSE(seen->empty());
    EXPECT_EQ(seen->back().summary, "a subagent asks: touch a");
    // True in the question above, yet cleared before the parent's asker sees it, which fits
    // AllowYolo being cut down to Allow.
    EXPECT_FALSE(seen->back().offer_yolo);
    // Nobody installed: no allow that nobody gave.
    agent::SharedAskerSlot empty;
    EXPECT_EQ(subagent_asker_ask(empty, question, {}), agent::PermissionAnswer::deny());

    // An in-process child's slot asks through the parent's, marked the same way.
    const std::shared_ptr<agent::SharedAskerSlot> child = subagent_asker_slot(slot_with({Kind::Allow, {}}, seen));
    EXPECT_TRUE(child->can_ask());
    EXPECT_EQ(agent::shared_asker_ask(*child, question, {}), (agent::PermissionAnswer{Kind::Allow, {}}));
    // The same question object is used again and the prefix appears once, so marking works on a
    // copy.
    EXPECT_EQ(seen->back().summary, "a subagent asks: touch a");
}

TEST(TaskRelay, TheRelayHandsTheAnswerLineToTheRunsQueue)
{
    auto seen = std::make_shared<std::vector<agent::PermissionQuestion>>();
    auto queue = std::make_shared<TaskEventQueue>();
    queue->producer_add(); // the child's output reader, still running
    agent::TaskQuestion question;
    // Comes back as the number in the answer line, which is how the child matches answer and
    // question.
    question.ask = 4;
    question.tool = "bash";
    question.summary = "rm x";
    question.args = R"({"command":"rm x"})";
    // The 3 comes back as item.index, so the queue's reader knows which run the line is for. The
    // relay works on a thread of its own, hence the recv with a wait of up to ten seconds.
    ASSERT_TRUE(task_ask_relay_start(slot_with(agent::PermissionAnswer::deny("keep\nit"), seen), question,
                                     std::make_shared<std::atomic<bool>>(false), queue, 3,
                                     std::make_shared<std::atomic<uint32_t>>(0)));
    TaskQueueItem item;
    ASSERT_EQ(queue->recv(item, 10s), TaskEventQueue::Recv::Item);
    EXPECT_EQ(item.index, 3u);
    EXPECT_FALSE(item.event.has_value());
    EXPECT_EQ(item.answer_line, std::optional<std::string>("\\a4\tdeny\tkeep\\nit\n"));
    // The relay's thread fills seen before it queues the answer, so the list may be read here,
    // after recv, and not earlier.
    ASSERT_EQ(seen->size(), 1u);
    EXPECT_EQ(seen->front().name, "bash");
    EXPECT_EQ(seen->front().arguments, R"({"command":"rm x"})");
}

// An asker that holds every question until it is let go.
class HeldAsker final : public agent::PermissionAsker {
public:
    explicit HeldAsker(std::shared_ptr<std::atomic<bool>> go) : m_go(std::move(go)) {}
    agent::PermissionAnswer ask(const agent::PermissionQuestion&, const agent::InterruptedTest&) override
    {
        // At most 1000 waits of 10 ms, about ten seconds: a test that fails before it sets the
        // flag does not leave relay threads hanging for good.
        for (int i = 0; i < 1000 && !m_go->load(); ++i)
            std::this_thread::sleep_for(10ms);
        return {Kind::Allow, {}};
    }
    bool can_ask() const override { return true; }

private:
    std::shared_ptr<std::atomic<bool>> m_go;
};

TEST(TaskRelay, AChildThatFloodsQuestionsGetsNoMoreThanTheBoundOfRelays)
{
    auto go = std::make_shared<std::atomic<bool>>(false);
    auto slot = std::make_shared<agent::SharedAskerSlot>();
    agent::permit_install_asker(*slot, std::make_unique<HeldAsker>(go));
    auto queue = std::make_shared<TaskEventQueue>();
    queue->producer_add();
    // Shared by the relays started here; the bound is counted on it, so a separate counter per
    // start would limit nothing.
    auto open = std::make_shared<std::atomic<uint32_t>>(0);
    const auto stop = std::make_shared<std::atomic<bool>>(false);
    agent::TaskQuestion question;
    question.tool = "bash";
    for (uint32_t i = 1; i <= TASK_RELAYS_MAX; ++i) {
        question.ask = i;
        EXPECT_TRUE(task_ask_relay_start(slot, question, stop, queue, 0, open)) << i;
    }
    question.ask = TASK_RELAYS_MAX + 1;
    EXPECT_FALSE(task_ask_relay_start(slot, question, stop, queue, 0, open));
    go->store(true);
    size_t answered = 0;
    TaskQueueItem item;
    // Ends at the full number or when recv gives no item within ten seconds, so a lost answer
    // shows up as a wrong count and not as an endless wait.
    while (answered < TASK_RELAYS_MAX && queue->recv(item, 10s) == TaskEventQueue::Recv::Item)
        answered += item.answer_line.has_value() ? 1 : 0;
    EXPECT_EQ(answered, TASK_RELAYS_MAX);
    // An answer may reach the queue a moment before its relay gives up its place, so the counter
    // is polled instead of read once.
    for (int i = 0; i < 1000 && open->load() != 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(open->load(), 0u);
    // Room again once the relays are done.
    EXPECT_TRUE(task_ask_relay_start(slot, question, stop, queue, 0, open));
    ASSERT_EQ(queue->recv(item, 10s), TaskEventQueue::Recv::Item);
    // The question still carries the id of the refused one, TASK_RELAYS_MAX + 1. The literal 9
    // therefore relies on the bound being 8 and changes with it.
    EXPECT_EQ(item.answer_line, std::optional<std::string>("\\a9\tallow\t\n"));
}

TEST(TaskRelay, TheChildsReaderTellsAnswersFromLetters)
{
    auto answers = std::make_shared<TaskAnswerQueue>();
    // Answers go to their waiting questions: questions 2 and 3 wait.
    answers->wait_begin(2);
    answers->wait_begin(3);
    agent::SideInbox inbox;
    task_answer_read_line("\\a2\tallow\t\n", &inbox, answers.get());
    task_answer_read_line("look at \\\\src\\nfirst\n", &inbox, answers.get());
    // Nothing but white space, so it becomes neither answer nor letter.
    task_answer_read_line(" \t \r\n", &inbox, answers.get());
    // The negative id makes this a letter. Letters are unescaped, so the unknown \a loses its
    // backslash and the inbox gets a-2 and the rest, tabs kept.
    task_answer_read_line("\\a-2\tallow\t\n", &inbox, answers.get());
    // Without an answer queue (the child does not forward its questions) answers are dropped.
    task_answer_read_line("\\a3\tallow\t\n", &inbox, nullptr);
    bool gone = false;
    const auto first = answers->take_until(2, std::chrono::steady_clock::now() + 1s, gone);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, (agent::PermissionAnswer{Kind::Allow, {}}));
    // Question 3 was waiting too, but its answer came with no queue and was dropped. The deadline
    // is the present moment, so the check does not wait.
    EXPECT_FALSE(answers->take_until(3, std::chrono::steady_clock::now(), gone).has_value());
    // Two letters out of five lines: the answer for 2, the blank line and the dropped answer for 3
    // leave nothing here.
    ASSERT_EQ(inbox.items.size(), 2u);
    EXPECT_EQ(inbox.items[0].text, "look at \\src\nfirst");
    EXPECT_EQ(inbox.items[0].kind, agent::SideItem::Kind::PeerLetter);
    EXPECT_EQ(inbox.items[1].text, "a-2\tallow\t");
}

} // namespace
} // namespace quarnel::session
