// The session's extensions as one host: runs of calls per member, names no member serves, the
// notices and notes of the members together, and the set with no member.
#include "turn/extension_set.h"

#include <gtest/gtest.h>

#include <map>

namespace quarnel::turn {
namespace {

using Answer = ExtensionHost::Answer;

// Serves the tools it lists with "NAME by LABEL"; reports progress and asks the cancel check for
// the last call of each batch; answers at most `answers` calls of a batch.
class Member final : public ExtensionHost {
public:
    Member(std::string label, std::vector<std::string> names) : label(std::move(label)), names(std::move(names)) {}

    std::string label;
    std::vector<std::string> names;
    size_t answers = SIZE_MAX;
    std::vector<std::vector<std::string>> batches; // the names of each batch
    std::vector<std::vector<std::string>> contexts; // the ids of each batch
    std::optional<std::string> notices;
    std::optional<std::string> note;
    uint64_t byte_limit = 0;

    std::vector<ai::OfferedToolRow> tool_rows() override
    {
        std::vector<ai::OfferedToolRow> rows;
        for (const std::string& name : names)
            rows.push_back({name, label + " tool", "{}"});
        return rows;
    }
    std::vector<std::optional<Answer>> run_batch(std::span<const std::string> ids,
                                                 std::span<const std::pair<std::string, std::string>> calls,
                                                 const std::function<bool(size_t)>& cancel_check,
                                                 const std::function<void(size_t, std::string_view)>& progress) override
    {
        std::vector<std::string>& batch = batches.emplace_back();
        for (const auto& call : calls)
            batch.push_back(call.first);
        contexts.emplace_back(ids.begin(), ids.end());
        progress(calls.size() - 1, label);
        (void)cancel_check(calls.size() - 1);
        std::vector<std::optional<Answer>> out;
        for (size_t i = 0; i < calls.size() && i < answers; ++i)
            out.push_back(Answer{false, calls[i].first + " by " + label});
        return out;
    }
    void set_byte_limit(uint64_t bytes) override { byte_limit = bytes; }
    std::optional<std::string> take_notices() override { return std::exchange(notices, std::nullopt); }
    std::optional<std::string> prompt_text() override { return note; }
};

struct Ran {
    std::vector<std::optional<Answer>> answers;
    std::vector<std::pair<size_t, std::string>> progress;
    std::vector<size_t> cancel_asked;
};

Ran run(ExtensionSet& set, const std::vector<std::string>& names, std::vector<std::string> ids = {})
{
    std::vector<std::pair<std::string, std::string>> calls;
    for (const std::string& name : names)
        calls.emplace_back(name, "{}");
    if (ids.empty())
        for (size_t i = 0; i < names.size(); ++i)
            ids.push_back("call_" + std::to_string(i + 1));
    Ran ran;
    ran.answers = set.run_batch(
        ids, calls, [&](size_t index) { ran.cancel_asked.push_back(index); return false; },
        [&](size_t index, std::string_view payload) { ran.progress.emplace_back(index, std::string(payload)); });
    return ran;
}

std::vector<std::string> texts(const std::vector<std::optional<Answer>>& answers)
{
    std::vector<std::string> out;
    for (const std::optional<Answer>& answer : answers)
        out.push_back(!answer ? "(none)" : (answer->is_error ? "error: " : "") + answer->text);
    return out;
}

TEST(ExtensionSet, ConsecutiveCallsOfOneMemberGoAsOneBatchAndIndexesCountFromTheWholeBatch)
{
    auto a = std::make_shared<Member>("A", std::vector<std::string>{"a1", "a2", "a3"});
    auto b = std::make_shared<Member>("B", std::vector<std::string>{"b1"});
    ExtensionSet set({a, b});
    const Ran ran = run(set, {"a1", "a2", "b1", "a3"});
    EXPECT_EQ(a->batches, (std::vector<std::vector<std::string>>{{"a1", "a2"}, {"a3"}}));
    EXPECT_EQ(b->batches, (std::vector<std::vector<std::string>>{{"b1"}}));
    EXPECT_EQ(texts(ran.answers), (std::vector<std::string>{"a1 by A", "a2 by A", "b1 by B", "a3 by A"}));
    // Each member reported on the last call of its batch; the caller hears the batch's own index.
    EXPECT_EQ(ran.progress, (std::vector<std::pair<size_t, std::string>>{{1, "A"}, {2, "B"}, {3, "A"}}));
    EXPECT_EQ(ran.cancel_asked, (std::vector<size_t>{1, 2, 3}));
    // The ids go along as the per-call context, each member getting those of its calls.
    EXPECT_EQ(a->contexts, (std::vector<std::vector<std::string>>{{"call_1", "call_2"}, {"call_4"}}));
    EXPECT_EQ(b->contexts, (std::vector<std::vector<std::string>>{{"call_3"}}));
}

TEST(ExtensionSet, ANameNoMemberServesGetsItsErrorInPlaceAndTheWalkGoesOn)
{
    auto a = std::make_shared<Member>("A", std::vector<std::string>{"a1", "shared"});
    auto b = std::make_shared<Member>("B", std::vector<std::string>{"b1", "shared"});
    ExtensionSet set({a, b});
    const Ran ran = run(set, {"a1", "A1", "a1", "b1", "shared"});
    EXPECT_EQ(texts(ran.answers),
              (std::vector<std::string>{"a1 by A", "error: no tool `A1`", "a1 by A", "b1 by B", "shared by A"}));
    // The missing name cuts the run of A's calls in two; a name two members list is the first's.
    EXPECT_EQ(a->batches, (std::vector<std::vector<std::string>>{{"a1"}, {"a1"}, {"shared"}}));
    EXPECT_EQ(b->batches, (std::vector<std::vector<std::string>>{{"b1"}}));
    // The rows are every member's, in member order.
    std::vector<std::string> rows;
    for (const ai::OfferedToolRow& row : set.tool_rows())
        rows.push_back(row.name + ": " + row.description);
    EXPECT_EQ(rows, (std::vector<std::string>{"a1: A tool", "shared: A tool", "b1: B tool", "shared: B tool"}));
}

TEST(ExtensionSet, AMemberThatAnswersFewerCallsLeavesOnlyItsOwnUnanswered)
{
    auto a = std::make_shared<Member>("A", std::vector<std::string>{"a1", "a2"});
    auto b = std::make_shared<Member>("B", std::vector<std::string>{"b1"});
    a->answers = 1;
    ExtensionSet set({a, b});
    // A context list shorter than the batch goes to no member.
    const Ran ran = run(set, {"a1", "a2", "b1"}, {"only_one"});
    EXPECT_EQ(texts(ran.answers), (std::vector<std::string>{"a1 by A", "error: " + std::string(TEXT_EXTENSION_NO_ANSWER),
                                                            "b1 by B"}));
    EXPECT_EQ(a->contexts, (std::vector<std::vector<std::string>>{{}}));
}

TEST(ExtensionSet, NoticesNotesAndLimitsGoToEveryMember)
{
    auto a = std::make_shared<Member>("A", std::vector<std::string>{});
    auto b = std::make_shared<Member>("B", std::vector<std::string>{});
    auto c = std::make_shared<Member>("C", std::vector<std::string>{});
    ExtensionSet set({a, b, c});
    a->note = "first";
    c->note = "third";
    EXPECT_EQ(set.prompt_text(), "first\nthird");
    b->notices = "mcp.toml changed";
    EXPECT_EQ(set.take_notices(), "mcp.toml changed");
    EXPECT_EQ(set.take_notices(), std::nullopt);
    set.set_byte_limit(4096);
    EXPECT_EQ((std::vector<uint64_t>{a->byte_limit, b->byte_limit, c->byte_limit}),
              (std::vector<uint64_t>{4096, 4096, 4096}));
}

TEST(ExtensionSet, ASetWithoutMembersOffersNothingAndAnswersEveryCallWithTheError)
{
    ExtensionSet set({});
    EXPECT_TRUE(set.tool_rows().empty());
    EXPECT_EQ(set.prompt_text(), std::nullopt);
    EXPECT_EQ(set.take_notices(), std::nullopt);
    const Ran ran = run(set, {"mcp_call", "frobnicate"});
    EXPECT_EQ(texts(ran.answers), (std::vector<std::string>{"error: no tool `mcp_call`", "error: no tool `frobnicate`"}));
    EXPECT_TRUE(ran.progress.empty());
}

} // namespace
} // namespace quarnel::turn
