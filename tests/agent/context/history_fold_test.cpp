// Folding a request's history past the threshold: which results are cleared, which blocks are
// cut, the keep index, the kept recent part word for word and the minimum saving.
#include "agent/context/fold_arguments.h"
#include "agent/context/fold_notes.h"
#include "agent/context/history_fold.h"

#include <gtest/gtest.h>

#include <memory>

namespace quarnel::agent {
namespace {

using ai::ChatMessage;
using ai::Role;

// The person's prompt, then per round an assistant call and a user result, then a final answer.
struct FoldRound {
    std::string tool = "read";
    // Left empty, the round gets a path made from its number: the first reads f1.rs, the second
    // f2.rs.
    std::string arguments;
    // The default lies above the 192 bytes a result needs to be cleared, so plain rounds are
    // candidates.
    size_t result_bytes = 400;
    // Marks the result as failed, which decides whether the arguments of a write may be shortened.
    bool error = false;
};

// The positions in the tests below rest on this layout: rounds[i] has its call at message 2i + 1
// and its result at 2i + 2, and its id is "c" followed by i + 1. Twelve rounds with the final
// answer make 26 messages, with results at 2, 4 and so on up to 24.
std::vector<ChatMessage> fold_history_of(const std::vector<FoldRound>& rounds, bool final_answer = true)
{
    std::vector<ChatMessage> history = {{Role::User, {ai::TextBlock{"fix the build"}}}};
    for (size_t i = 0; i < rounds.size(); ++i) {
        const std::string id = "c" + std::to_string(i + 1);
        const std::string args =
            rounds[i].arguments.empty() ? "{\"path\":\"f" + std::to_string(i + 1) + ".rs\"}" : rounds[i].arguments;
        history.push_back({Role::Assistant, {ai::ToolUseBlock{id, rounds[i].tool, args, ""}}});
        history.push_back({Role::User, {ai::ToolResultBlock{id, std::string(rounds[i].result_bytes, 'r'), rounds[i].error}}});
    }
    // The answer puts an assistant message behind the last result; results that still wait for one
    // are not cleared.
    if (final_answer)
        history.push_back({Role::Assistant, {ai::TextBlock{"done"}}});
    return history;
}

std::vector<FoldRound> fold_rounds(size_t count, size_t result_bytes = 400)
{
    return std::vector<FoldRound>(count, FoldRound{.result_bytes = result_bytes});
}

// Both accesses throw when the block is gone or of another kind, so a result removed by mistake
// fails the test instead of being read as something else.
const ai::ToolResultBlock& fold_result_at(const std::vector<ChatMessage>& history, size_t message)
{
    return std::get<ai::ToolResultBlock>(history[message].blocks.at(0));
}

// The defaults make the estimate equal to the threshold, which is already enough to fold; 999
// against 1000 is not.
FoldInputs fold_inputs(uint64_t threshold = 1000, uint64_t estimate = 1000)
{
    return FoldInputs{.estimate_tokens = estimate, .threshold = threshold};
}

TEST(HistoryFold, NothingBelowTheThresholdOrWithoutOne)
{
    const std::vector<ChatMessage> original = fold_history_of(fold_rounds(12));
    // The first input is one token short and the second has folding turned off by a threshold of
    // 0, whatever the estimate. In both cases the start of 5 comes back in the outcome, so a
    // caller keeps its place.
    for (const FoldInputs& in : {FoldInputs{.estimate_tokens = 999, .threshold = 1000, .start = 5},
                                 FoldInputs{.estimate_tokens = 5000, .threshold = 0, .start = 5}}) {
        std::vector<ChatMessage> history = original;
        EXPECT_EQ(fold_history_for_request(history, in), (HistoryFoldOutcome{0, 0, 0, 5}));
        EXPECT_EQ(history, original);
    }
    // A single batch awaiting its answer: every result sits after the last assistant message.
    std::vector<ChatMessage> batch = {{Role::User, {ai::TextBlock{"go"}}}, {Role::Assistant, {}}, {Role::User, {}}};
    for (int i = 0; i < 12; ++i) {
        const std::string id = "b" + std::to_string(i);
        batch[1].blocks.push_back(ai::ToolUseBlock{id, "read", "{}", ""});
        batch[2].blocks.push_back(ai::ToolResultBlock{id, std::string(500, 'x'), false});
    }
    EXPECT_FALSE(fold_plan_compute(batch, fold_inputs()).has_value());
}

TEST(HistoryFold, OldResultsFoldAndTheLastEightResultMessagesStayWordForWord)
{
    std::vector<FoldRound> rounds = fold_rounds(12);
    // A recent call whose result stays, with arguments past the recent level.
    rounds[4].arguments = "{\"path\":\"big.rs\",\"content\":\"" + std::string(2000, 'w') + "\"}";
    rounds[4].tool = "write";
    rounds[11].arguments = "{\"path\":\"last.rs\",\"content\":\"" + std::string(2000, 'w') + "\"}";
    rounds[11].tool = "write";
    std::vector<ChatMessage> history = fold_history_of(rounds);
    const std::vector<ChatMessage> original = history;

    // Planning leaves the history alone, so the same vector can be folded afterwards and compared
    // with the plan.
    const std::optional<FoldPlan> plan = fold_plan_compute(history, fold_inputs());
    ASSERT_TRUE(plan.has_value());
    // The last eight result messages are 10 to 24, which leaves 2, 4, 6 and 8 to clear. The first
    // result that stays is at 10 and its call at 9, so the keep index points at the call and does
    // not split the pair.
    EXPECT_EQ(plan->keep_index, 9u) << "the call of the first result that stays";
    EXPECT_EQ(plan->results_to_clear,
              (std::vector<FoldPosition>{{2, 0}, {4, 0}, {6, 0}, {8, 0}}));
    // The large write of rounds[4] has its call at message 9, after the cleared part yet before
    // the result messages 22 and 24. The equally large one of rounds[11], at message 23, belongs
    // to the newest call and keeps its arguments.
    EXPECT_EQ(plan->calls_to_shrink, (std::vector<FoldPosition>{{9, 0}}))
        << "recent calls before the last two result messages shrink; the newest stays";

    const HistoryFoldOutcome outcome = fold_history_for_request(history, fold_inputs());
    EXPECT_EQ(outcome.cleared_results, 4u);
    EXPECT_EQ(outcome.keep_index, 9u);
    // Four calls are removed together with their results and one is shortened, 4 + 1 = 5.
    EXPECT_EQ(outcome.calls_touched, 5u);
    // The plan's figure is what the decision to fold rests on, so the fold itself must not save
    // less than that.
    EXPECT_GE(outcome.saved_tokens, plan->saved_tokens);

    // The cleared pairs are gone, listed in the note at the end of the first message.
    EXPECT_EQ(history[0].blocks.back(),
              ai::ContentBlock(ai::TextBlock{std::string(FOLD_NOTE_PREFIX) +
                                             "read \xC3\x97" "4 (f1.rs, f2.rs, f3.rs, f4.rs)" +
                                             std::string(FOLD_NOTE_SUFFIX)}));
    for (size_t i = 1; i < 9; ++i)
        EXPECT_TRUE(history[i].blocks.empty()) << i;
    // The call keeps its path and loses only the long value, whose size of 2000 bytes stands in
    // its place. The arguments remain valid JSON.
    EXPECT_EQ(std::get<ai::ToolUseBlock>(history[9].blocks[0]).arguments,
              R"({"path":"big.rs","content":"<omitted:2000B>"})");
    // From message 10 on the history is word for word what it was.
    for (size_t i = 10; i < history.size(); ++i)
        EXPECT_EQ(history[i], original[i]) << i;
}

TEST(HistoryFold, ClearingNeedsAResultOf192Bytes)
{
    std::vector<FoldRound> rounds = fold_rounds(12);
    // These two results sit at messages 2 and 4, one byte apart around the limit: 191 bytes stays
    // and 192 is cleared.
    rounds[0].result_bytes = 191;
    rounds[1].result_bytes = 192;
    const std::optional<FoldPlan> plan = fold_plan_compute(fold_history_of(rounds), fold_inputs());
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->results_to_clear, (std::vector<FoldPosition>{{4, 0}, {6, 0}, {8, 0}}));
}

TEST(HistoryFold, TaskCallsAndTheirResultsStay)
{
    std::vector<FoldRound> rounds = fold_rounds(12);
    // As a plain read, this first round would be cleared like the ones after it; only the tool
    // name protects its 400 byte result at message 2.
    rounds[0].tool = "task";
    rounds[0].arguments = "{\"prompt\":\"" + std::string(300, 'p') + "\"}";
    std::vector<ChatMessage> history = fold_history_of(rounds);
    const HistoryFoldOutcome outcome = fold_history_for_request(history, fold_inputs());
    EXPECT_GT(outcome.cleared_results, 0u);
    EXPECT_EQ(fold_result_at(history, 2).content, std::string(400, 'r'));
    // The task call itself is shortened as an old call, never removed.
    EXPECT_EQ(std::get<ai::ToolUseBlock>(history[1].blocks[0]).arguments, R"({"prompt":"<omitted:300B>"})");
    EXPECT_EQ(task_call_ids(history), std::vector<std::string>{"c1"});
    EXPECT_EQ(fold_clearable_results(history).size(), 8u) << "the task result and the eight recent ones";
}

TEST(HistoryFold, LongOldTextsAreCutButNotTheFirstOrTheLastRealUserMessage)
{
    std::vector<ChatMessage> history = fold_history_of(fold_rounds(12));
    history[0].blocks[0] = ai::TextBlock{std::string(600, 'q')};
    history[3].blocks.push_back(ai::TextBlock{std::string(540, 'a') + "\xC3\xA9"});
    // At 539 bytes this text is left whole, while the one of 601 bytes in message 3 is cut.
    history[5].blocks.push_back(ai::TextBlock{std::string(539, 'b')});
    // An old text that opens with this tag is left whole although it is longer than 600 bytes; the
    // spaces in front of the tag do not matter.
    history[7].blocks.push_back(ai::TextBlock{"  <project-inject scope=\".\">" + std::string(600, 'i')});
    history.push_back({Role::User, {ai::TextBlock{std::string(700, 'u')}}});
    // A cut at 200 bytes that would split a character moves back to its start.
    history[3].blocks.back() = ai::TextBlock{std::string(199, 'a') + "\xC3\xA9" + std::string(400, 'a')};

    const std::optional<FoldPlan> plan = fold_plan_compute(history, fold_inputs());
    ASSERT_TRUE(plan.has_value());
    // Position 1 is the text, since block 0 of message 3 is the call. The user texts of 600 and
    // 700 bytes at both ends are missing from the list although they are long enough.
    EXPECT_EQ(plan->blocks_to_shorten, (std::vector<FoldPosition>{{3, 1}}));
    // The two bytes of the accented letter sit at offsets 199 and 200, so a cut at 200 would leave
    // half of it and break the UTF-8. Moving back to 199 drops the whole letter, and the note
    // follows on a line of its own.
    const ai::ContentBlock cut = fold_shorten_block(history[3].blocks[1]);
    EXPECT_EQ(cut, ai::ContentBlock(ai::TextBlock{std::string(199, 'a') + "\n" + std::string(CLEARED_REST_NOTE)}));
}

TEST(HistoryFold, FailedWriteKeepsItsArgumentsUntilTheToolRanWell)
{
    std::vector<FoldRound> rounds = fold_rounds(12);
    // A result of 20 bytes is too short to be cleared, so the call stays in the history and its
    // arguments can be checked.
    rounds[0] = {.tool = "write", .arguments = "{\"path\":\"a.rs\",\"content\":\"" + std::string(300, 'c') + "\"}",
                 .result_bytes = 20, .error = true};
    std::vector<ChatMessage> kept = fold_history_of(rounds);
    fold_history_for_request(kept, fold_inputs());
    EXPECT_EQ(std::get<ai::ToolUseBlock>(kept[1].blocks[0]).arguments, rounds[0].arguments);

    // The later write succeeds on another path, b.rs, and that is enough: what counts is the tool,
    // not the file. The successful reads around it did not release the arguments in the first
    // case.
    rounds[6] = {.tool = "write", .arguments = R"({"path":"b.rs","content":"x"})", .result_bytes = 20};
    std::vector<ChatMessage> shrunk = fold_history_of(rounds);
    fold_history_for_request(shrunk, fold_inputs());
    EXPECT_EQ(std::get<ai::ToolUseBlock>(shrunk[1].blocks[0]).arguments, R"({"path":"a.rs","content":"<omitted:300B>"})");
}

TEST(HistoryFold, MinimumSavingGrowsWithTheBasisAndWhatIsLeft)
{
    std::vector<FoldRound> rounds = fold_rounds(12, 100000);
    // These are the results at messages 2, 4, 6 and 8: 4 × 30000 = 120000 bytes, counted at four
    // bytes a token.
    for (size_t i = 0; i < 4; ++i)
        rounds[i].result_bytes = 30000; // the four candidates save 30000 tokens
    const std::vector<ChatMessage> history = fold_history_of(rounds);
    struct Case {
        const char* what;
        // The second and fourth rows differ only here. The saving is the same 30000 tokens, but
        // 270000 would be left after the fold instead of 100000, and that is too much for it to
        // pay off.
        uint64_t estimate;
        uint64_t basis;
        uint16_t percent;
        bool folds;
    } const CASES[] = {
        {"no basis", 130000, 0, 125, true},
        {"a basis met exactly", 130000, 30000, 125, true},
        {"a dearer cache write raises the bar", 130000, 30000, 200, false},
        {"a large rest raises it too", 300000, 30000, 125, false},
    };
    for (const Case& c : CASES) {
        const FoldInputs in{.estimate_tokens = c.estimate, .threshold = 100000, .basis = c.basis, .write_percent = c.percent};
        EXPECT_EQ(fold_plan_compute(history, in).has_value(), c.folds) << c.what;
    }
    // The four candidates hold only 200 bytes each, just above the clearing limit, so the saving
    // is tiny and still accepted.
    const std::vector<ChatMessage> small = fold_history_of(fold_rounds(12, 200));
    EXPECT_TRUE(fold_plan_compute(small, fold_inputs()).has_value()) << "a basis of 0 takes any saving";
}

TEST(HistoryFold, FoldsMoveForwardFromTheKeepIndex)
{
    std::vector<ChatMessage> history = fold_history_of(fold_rounds(12));
    const HistoryFoldOutcome first = fold_history_for_request(history, fold_inputs());
    // The front is messages 0 to 8, with the first note at the end of message 0.
    const std::vector<ChatMessage> front(history.begin(), history.begin() + static_cast<long>(first.keep_index));
    // More rounds arrive; the next fold starts at the keep index and leaves the front alone.
    std::vector<ChatMessage> grown = history;
    // The final answer goes so that calls and results continue in turn: the new results land at
    // messages 26 to 36.
    grown.pop_back();
    for (int i = 0; i < 6; ++i) {
        const std::string id = "n" + std::to_string(i);
        grown.push_back({Role::Assistant, {ai::ToolUseBlock{id, "bash", "{\"command\":\"make\"}", ""}}});
        grown.push_back({Role::User, {ai::ToolResultBlock{id, std::string(400, 'm'), false}}});
    }
    grown.push_back({Role::Assistant, {ai::TextBlock{"again"}}});
    FoldInputs in = fold_inputs();
    // From the start on there are now fourteen results, at messages 10 to 36. The last eight are
    // 22 to 36, so the six from 10 to 20 have become old.
    in.start = first.keep_index;
    const HistoryFoldOutcome second = fold_history_for_request(grown, in);
    EXPECT_GT(second.keep_index, first.keep_index);
    // The front includes the first note, so the second fold may not merge its entries into message
    // 0; they have to go to a message behind the keep index.
    EXPECT_TRUE(std::equal(front.begin(), front.end(), grown.begin()));
}

TEST(HistoryFold, ThinkingOfOneProducerIsStrippedFromARange)
{
    std::vector<ChatMessage> history = {
        {Role::User, {ai::TextBlock{"go"}}},
        {Role::Assistant, {ai::ThinkingBlock{"abc", "sg", "google"}, ai::TextBlock{"t"}}},
        {Role::Assistant, {ai::ThinkingBlock{"only", "", "google"}}},
        {Role::Assistant, {ai::ThinkingBlock{"call", "", "google"}, ai::ToolUseBlock{"i", "read", "{}", ""}}},
        {Role::Assistant, {ai::ThinkingBlock{"other", "", "anthropic"}, ai::TextBlock{"t"}}},
    };
    std::vector<ChatMessage> keep_calls = history;
    // The returned figure is the bytes of thinking text and signature removed: "abc" and "sg" give
    // 3 + 2 = 5. The last argument spares messages that hold a tool call, so message 3 keeps its
    // thinking.
    EXPECT_EQ(thinking_strip_range(keep_calls, "google", 0, 5, true), 5u);
    EXPECT_EQ(keep_calls[1], (ChatMessage{Role::Assistant, {ai::TextBlock{"t"}}}));
    EXPECT_EQ(keep_calls[2], history[2]) << "a message made only of that thinking stays";
    EXPECT_EQ(keep_calls[3], history[3]);
    EXPECT_EQ(keep_calls[4], history[4]);
    // Without that protection "call" goes as well, 5 + 4 = 9. The message made only of "only"
    // still does not count, since stripping it would leave it empty.
    EXPECT_EQ(thinking_strip_range(history, "google", 0, 5, false), 9u);
    // A range whose end lies before its start is taken as empty.
    EXPECT_EQ(thinking_strip_range(history, "google", 4, 2, false), 0u);
}

TEST(HistoryFold, ResultIdsSkipTheGivenOnes)
{
    const std::vector<ChatMessage> history = fold_history_of(fold_rounds(4));
    const std::vector<std::string> skip = {"c2"};
    EXPECT_EQ(tool_result_ids_except(history, skip), (std::vector<std::string>{"c1", "c3", "c4"}));
}

} // namespace
} // namespace quarnel::agent
