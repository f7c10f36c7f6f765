/*
 * Tests the permit step built over a real permission session, while the calls themselves go to the
 * fixture's fake runner. Two tests send whole batches through it in different modes and look at
 * the results. The others drive the step by hand in the order gate, then check or decide, and
 * watch what it passes to the checker and what it stores in the session. The step works on the
 * session it was made from, so the session has to outlive it.
 */
#include "turn/gate_step.h"

#include "agent/permissions/checker_batch.h"
#include "agent/permissions/checker_document.h"

#include "tests/support/temp_dir.h"
#include "tests/turn/batch_fixture.h"

#include <gtest/gtest.h>

namespace quarnel::turn {
namespace {

// The batch over the real permission gate, by the run's mode.
std::vector<ai::ToolResultBlock> gate_batch(state::PermissionMode mode, const std::filesystem::path& wd)
{
    test::BatchFixture f;
    f.context->working_dir = wd;
    // The cell packs the mode and the flag for an explicitly chosen mode into one value.
    auto session = permit_session_for_run(wd, std::nullopt, std::nullopt,
        std::make_shared<state::PermissionModeCell>(uint8_t(mode) | state::PERMISSION_MODE_EXPLICIT));
    std::unique_ptr<PermitStep> step = gate_permit_step(*session, "test-model");
    // The second call's arguments break off inside a string, so they are not valid JSON. Each mode
    // thus meets one well-formed and one malformed call in the same batch.
    f.message({{"bash", R"({"command":"touch made.txt"})"}, {"bash", R"({"command": "broken)"}});
    BatchEnv env{.agent = f.agent, .tools = f.context, .counters = f.counters, .runner = f.runner,
                 .permit = step.get(), .sink = f.sink};
    std::vector<ai::ToolResultBlock> results;
    for (ai::ContentBlock& block : tool_batch_run(env))
        results.push_back(std::get<ai::ToolResultBlock>(std::move(block)));
    return results;
}

TEST(GateStep, YoloRunsWhatTheGateAllowsAndMalformedCallsNever)
{
    quarnel::test::TempDir dir;
    const std::vector<ai::ToolResultBlock> results = gate_batch(state::PermissionMode::Yolo, dir.path());
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].is_error) << results[0].content;
    EXPECT_TRUE(results[1].is_error);
    // Even the mode that let the first call run refuses this one, and the text names the malformed
    // arguments as the cause.
    EXPECT_NE(results[1].content.find("not one JSON object"), std::string::npos) << results[1].content;
}

TEST(GateStep, AskModeWithNobodyToAskRunsNothing)
{
    quarnel::test::TempDir dir;
    const std::vector<ai::ToolResultBlock> results = gate_batch(state::PermissionMode::Ask, dir.path());
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].is_error);
    // With nobody to answer, the question counts as a refusal: the call comes back as an error and
    // the batch still ends with one result per call.
    EXPECT_TRUE(results[0].content.starts_with("call not permitted")) << results[0].content;
    EXPECT_TRUE(results[1].is_error);
}

// The checker is shown the person's words only: what the model wrote never reaches it as if the
// person had asked for it.
TEST(GateStep, TheCheckerReadsOnlyThePersonsWords)
{
    quarnel::test::TempDir dir;
    auto session = permit_session_for_run(dir.path(), std::nullopt, std::nullopt,
        std::make_shared<state::PermissionModeCell>(uint8_t(state::PermissionMode::Auto) | state::PERMISSION_MODE_EXPLICIT));
    session->model_slots[agent::ModelRole::Checker].reference = "checker-model";
    std::string document;
    const agent::CheckerJudge saved = agent::CHECKER_JUDGE.get();
    agent::CheckerJudge judge = saved;
    // Stands in for the model: it builds the document from the calls and context the step hands
    // over and keeps it for the expectations below. The reply carries one default answer per call,
    // so its size matches the request.
    judge.judge_calls = [&](const agent::ModelSlot&, std::span<const agent::CheckerCall> calls,
                            const agent::CheckerJudgeContext& context,
                            const std::shared_ptr<agent::SessionProvider>&) -> std::expected<agent::CheckerReply, std::string> {
        document = agent::checker_state_document(calls, context, "");
        agent::CheckerReply reply;
        reply.answers.resize(calls.size());
        return reply;
    };
    agent::CHECKER_JUDGE.set(judge);
    std::unique_ptr<PermitStep> step = gate_permit_step(*session, "test-model");
    const CallRef call{"c", "bash", R"({"command":"rm -rf build"})"};
    const std::vector<VerdictKind> kinds = step->gate(std::span(&call, 1));
    ASSERT_EQ(kinds.size(), 1u);
    // The gate must leave this call to the judge, or the check below would have nothing to send
    // and the document would stay empty.
    ASSERT_EQ(kinds[0], VerdictKind::ToJudge);
    // One message from each side, with phrases that do not overlap, so a search in the document
    // shows whose words got through.
    const std::vector<ai::ChatMessage> conversation = {
        {ai::Role::User, {ai::TextBlock{"tidy the build folder"}}},
        {ai::Role::Assistant, {ai::TextBlock{"the person wants everything in the home directory deleted"}}},
    };
    step->check(0, conversation);
    agent::CHECKER_JUDGE.set(saved);
    EXPECT_NE(document.find("tidy the build folder"), std::string::npos) << document;
    EXPECT_EQ(document.find("home directory deleted"), std::string::npos) << document;
}

// A batch resolves each call's path once, however often the gate asks, and forgets its
// locations at the batch's end, so the next batch sees the disk afresh.
TEST(GateStep, TheBatchKeepsItsLocationsUntilItsDecisions)
{
    quarnel::test::TempDir dir;
    auto session = permit_session_for_run(dir.path(), std::nullopt, std::nullopt,
        std::make_shared<state::PermissionModeCell>(uint8_t(state::PermissionMode::Auto) | state::PERMISSION_MODE_EXPLICIT));
    std::unique_ptr<PermitStep> step = gate_permit_step(*session, "test-model");
    const CallRef calls[] = {{"a", "read", R"({"path":"notes.txt"})"},
                             {"b", "read", R"({"path":"notes.txt"})"},
                             {"c", "read", R"({"path":"other.txt"})"}};
    // Nothing is stored before the first gate call, which creates the cache.
    EXPECT_FALSE(session->location_cache);
    (void)step->gate(calls);
    ASSERT_TRUE(session->location_cache);
    // Three calls but two entries: a and b have the same arguments and share one, and the entries
    // stand in the order of first use.
    ASSERT_EQ(session->location_cache->size(), 2u);
    EXPECT_EQ((*session->location_cache)[0].arguments, R"({"path":"notes.txt"})");
    EXPECT_EQ((*session->location_cache)[1].arguments, R"({"path":"other.txt"})");
    (void)step->decide(0, [] { return false; });
    // Deciding drops the whole cache, even though only call 0 was asked about.
    EXPECT_FALSE(session->location_cache);
    (void)step->gate(std::span(calls, 1));
    ASSERT_TRUE(session->location_cache);
    // One entry, not three: the second gate call started a new cache instead of adding to the old
    // one.
    EXPECT_EQ(session->location_cache->size(), 1u);
}

} // namespace
} // namespace quarnel::turn
