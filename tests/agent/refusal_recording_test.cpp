// Which refusals are confirmed and what they record.
#include "agent/refusal_recording.h"

#include "accounts/capability/cache_file.h"
#include "agent/agent_state.h"
#include "platform/background_writes.h"
#include "state/fs/file_lock.h"
#include "tests/accounts/capability_store_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quarnel::agent {
namespace {

TEST(RefusalRecording, OnlyConfirmedRefusalsOfWhatWasSent)
{
    RefusalReport report;
    EXPECT_TRUE(refusal_verbosity_observation(report).has_value()) << "400 is confirmed";
    report.status = 422;
    EXPECT_TRUE(refusal_verbosity_observation(report).has_value());
    report.status = 500;
    EXPECT_FALSE(refusal_verbosity_observation(report).has_value());

    RefusalReport effort;
    effort.sent_effort = "xhigh";
    EXPECT_FALSE(refusal_effort_observation(effort).has_value()) << "no effort observation behind the request";
    effort.observed_effort = "high";
    EXPECT_FALSE(refusal_effort_observation(effort).has_value());
    effort.observed_effort = "xhigh";
    const auto refused = refusal_effort_observation(effort);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->word, "xhigh");

    RefusalReport output{.sent_output = 64000, .stated_output = 32000, .output_explicit = true, .controls_output = 64000};
    const auto ceiling = refusal_output_observation(output);
    ASSERT_TRUE(ceiling.has_value());
    EXPECT_EQ(ceiling->count, 32000u);
    output.stated_output = 64000;
    EXPECT_FALSE(refusal_output_observation(output).has_value());
    output.stated_output = 32000;
    output.output_explicit = false;
    EXPECT_FALSE(refusal_output_observation(output).has_value());
    EXPECT_EQ(refusal_record_output("/nonexistent", output), "not a confirmed refusal of emitted output");
}

// An effort is kept as refused unless the provider's error names another parameter or another
// value than the word the request carried.
TEST(RefusalRecording, AnEffortErrorBlamingSomethingElseRecordsNothing)
{
    struct Case {
        std::optional<std::string> param;
        std::optional<std::string> value;
        bool recorded;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, true},
        {"reasoning_effort", std::nullopt, true},
        {"output_config.effort", "xhigh", true},
        {"reasoning_effort", "minimal", false},
        {"messages[1].content", std::nullopt, false},
        {"thinking.type", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param.value_or("no param") + " " + c.value.value_or("no value"));
        RefusalReport report;
        report.observed_effort = "xhigh";
        report.sent_effort = "xhigh";
        report.refused_param = c.param;
        report.refused_value = c.value;
        EXPECT_EQ(refusal_effort_observation(report).has_value(), c.recorded);
    }
}

// The observations the cache holds for its only record, waited for at most five seconds until
// there are `count` of them.
std::vector<ai::capability::CapabilityObservation> refusal_cache_wait(const std::filesystem::path& dir, size_t count)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<ai::capability::CapabilityObservation> seen;
    while (std::chrono::steady_clock::now() < until) {
        if (auto read = accounts::capability_cache_read(dir); read && read->store.records.size() == 1) {
            seen = read->store.records[0].observations;
            if (seen.size() >= count)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return seen;
}

// An agent whose last request carried effort "xhigh" and an output limit of 64000 on a
// DeepSeek connection, with its catalog in `dir`.
AgentState refusal_agent(const std::filesystem::path& dir)
{
    AgentState agent;
    agent.catalog_dir = dir;
    ai::capability::CapabilityScope scope = quarnel::test::scope_named("deepseek");
    scope.model = "m-2.0";
    scope.attributes.clear();
    scope.extra_attributes.clear();
    scope.protocol = ai::capability::ConnectionProtocol::OpenAiChat;
    agent.observations.identity = scope;
    RequestCapability request;
    request.controls.effective.native_effort = "xhigh";
    request.controls.effective.output_cap = 64000;
    agent.observations.request = request;
    return agent;
}

TurnError refusal_failure(uint16_t status)
{
    return TurnError::provider_text("the provider answered " + std::to_string(status) +
                                    ": {\"error\":{\"message\":\"bad request\"}}");
}

// The exchange's recorders run on their own threads and keep a confirmed refusal of what was sent
// in the capability cache; an unconfirmed one (a 500) writes nothing.
TEST(RefusalRecording, SpawnedRecordersKeepConfirmedRefusalsInTheCache)
{
    quarnel::test::TempDir dir;
    AgentState agent = refusal_agent(dir.path());
    const auto failure = refusal_failure;

    refusal_record_output_spawn(agent, failure(500), 64000, 32000);
    refusal_record_effort_spawn(agent, failure(400), "xhigh");
    std::vector<ai::capability::CapabilityObservation> seen = refusal_cache_wait(dir.path(), 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, ai::capability::CapabilityObservation::Kind::RefusedEffort);
    EXPECT_EQ(seen[0].word, "xhigh");

    refusal_record_output_spawn(agent, failure(400), 64000, 32000);
    seen = refusal_cache_wait(dir.path(), 2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].kind, ai::capability::CapabilityObservation::Kind::OutputCeiling);
    EXPECT_EQ(seen[1].count, 32000u);
}

// A recorder still writing is a background write the process waits for before it exits: held
// back by the cache's lock, it keeps the drain waiting, and once the drain is over the cache
// holds the refusal.
TEST(RefusalRecording, ARecorderStillWritingHoldsBackTheProcesssExit)
{
    using namespace std::chrono_literals;
    quarnel::test::TempDir dir;
    AgentState agent = refusal_agent(dir.path());
    ASSERT_TRUE(platform::background_writes_drain(5s)) << "an earlier test's write is still pending";
    auto lock = state::data_lock_acquire(dir.path(), accounts::CAPABILITY_CACHE_FILE, 5);
    ASSERT_TRUE(lock) << lock.error().message();
    refusal_record_effort_spawn(agent, refusal_failure(400), "xhigh");
    EXPECT_FALSE(platform::background_writes_drain(0ms));
    state::file_lock_release(std::move(*lock));
    ASSERT_TRUE(platform::background_writes_drain(10s));
    const auto read = accounts::capability_cache_read(dir.path());
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->store.records.size(), 1u);
    ASSERT_EQ(read->store.records[0].observations.size(), 1u);
    EXPECT_EQ(read->store.records[0].observations[0].word, "xhigh");
}

} // namespace
} // namespace quarnel::agent
