// Which refusals are confirmed and what they record.
#include "agent/refusal_recording.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace quarnel::agent
