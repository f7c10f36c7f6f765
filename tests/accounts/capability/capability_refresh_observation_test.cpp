// Observation recorder: an observation appended once per resolution, the record made first
// when the scope has none, and a damaged file never replaced.
#include "accounts/capability/observation_recorder.h"

#include "accounts/capability/cache_file.h"
#include "tests/accounts/capability_store_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/read_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quarnel::accounts {
namespace {

namespace cap = ai::capability;
using Kind = cap::CapabilityObservation::Kind;

// The scope shared by requests and records here. Both attribute lists from the fixture are
// emptied, so two calls give equal scopes and a case differs only where it changes a field itself.
cap::CapabilityScope observed_plain_scope()
{
    cap::CapabilityScope scope = quarnel::test::scope_named("deepseek");
    scope.model = "m-2.0";
    scope.attributes.clear();
    scope.extra_attributes.clear();
    scope.protocol = cap::ConnectionProtocol::OpenAiChat;
    return scope;
}

// The number is left at 0 because an effort refusal carries its value in the word; the zero check
// below is exercised with OutputCeiling and AcceptedInput.
ObservationRequest observed_refusal(std::string word, uint64_t observed_clock)
{
    return ObservationRequest{observed_plain_scope(), Kind::RefusedEffort, std::move(word), 0, observed_clock};
}

using quarnel::test::read_file;

// Two recorded observations take the clock from the new record's 0 to 2. The observed clock tells
// one resolution from the next: the same word seen at clock 0 twice is one observation, seen at 0
// and at 1 it is two.
TEST(CapabilityRefreshObservation, RecordsOncePerResolution)
{
    quarnel::test::TempDir dir;
    auto first = capability_observation_record(dir.path(), observed_refusal("xhigh", 0));
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, ObservationOutcome::Recorded);
    const std::string written = read_file(dir / "capabilities.bin");

    // Comparing the file's bytes as well as the outcome shows that a repeat leaves the stored
    // record as it was, clock included.
    auto again = capability_observation_record(dir.path(), observed_refusal("xhigh", 0));
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, ObservationOutcome::AlreadyPresent);
    EXPECT_EQ(read_file(dir / "capabilities.bin"), written);

    // The first recording advanced the clock to 1, so a refusal observed at 1 belongs to a later
    // resolution and is appended as revision 2.
    auto later = capability_observation_record(dir.path(), observed_refusal("xhigh", 1));
    ASSERT_TRUE(later) << later.error().message();
    EXPECT_EQ(*later, ObservationOutcome::Recorded);

    auto read = capability_cache_read(dir.path());
    ASSERT_TRUE(read);
    ASSERT_EQ(read->store.records.size(), 1u);
    const CapabilityRecord& record = read->store.records[0];
    EXPECT_EQ(record.clock, 2u);
    ASSERT_EQ(record.observations.size(), 2u);
    EXPECT_EQ(record.observations[1].revision, 2u);
    EXPECT_EQ(record.observations[1].observed_clock, 1u);
}

// Applies requests to a record in memory, with no file involved, and compares the copy with the
// original to catch a change made before the check that refuses.
TEST(CapabilityRefreshObservation, RefusalsChangeNothing)
{
    CapabilityRecord record;
    record.scope = observed_plain_scope();
    // With the clock at 4, an observed clock of 1 is acceptable and 5 lies ahead, so the later
    // cases fail for their word or number and not for their clock.
    record.clock = 4;
    cap::CapabilityScope other = observed_plain_scope();
    other.model = "m-1.5";
    struct Case {
        const char* name;
        ObservationRequest request;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"another scope", {other, Kind::RefusedVerbosity, {}, 0, 0}, "observation belongs to another scope or clock"},
        {"clock ahead", {observed_plain_scope(), Kind::RefusedVerbosity, {}, 0, 5}, "observation belongs to another scope or clock"},
        {"unsafe word", {observed_plain_scope(), Kind::RefusedEffort, "x high", 0, 1}, "invalid observed effort"},
        {"zero ceiling", {observed_plain_scope(), Kind::OutputCeiling, {}, 0, 1}, "zero observation"},
        {"zero input", {observed_plain_scope(), Kind::AcceptedInput, {}, 0, 1}, "zero observation"},
    };
    for (const Case& c : cases) {
        CapabilityRecord copy = record;
        auto outcome = capability_observation_apply(copy, c.request);
        ASSERT_FALSE(outcome) << c.name;
        EXPECT_EQ(outcome.error().message(), c.message) << c.name;
        EXPECT_EQ(copy, record) << c.name;
    }
    // The request itself is valid: the scope matches, the ceiling is 8192 and clock 1 has passed.
    // What stops it is the clock, which has no next value after UINT64_MAX.
    CapabilityRecord exhausted = record;
    exhausted.clock = UINT64_MAX;
    auto outcome = capability_observation_apply(exhausted, {observed_plain_scope(), Kind::OutputCeiling, {}, 8192, 1});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "capability revision exhausted");
}

TEST(CapabilityRefreshObservation, DamagedFileKeepsItsBytes)
{
    quarnel::test::TempDir dir;
    // The explicit length of 12 keeps the three zero bytes of the version; a string built from the
    // bare literal would end at the first of them. The header is well formed, so the damage is in
    // the body.
    const std::string damaged = std::string("QUARNCAP\x05\x00\x00\x00", 12) + "not a store";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the recorder opens it.
    std::ofstream(dir / "capabilities.bin", std::ios::binary) << damaged;
    auto outcome = capability_observation_record(dir.path(), observed_refusal("high", 0));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "capability cache is incompatible or damaged; original retained");
    EXPECT_EQ(read_file(dir / "capabilities.bin"), damaged);
}

} // namespace
} // namespace quarnel::accounts
