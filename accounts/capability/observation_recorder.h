// accounts/capability/observation_recorder.h: what a provider's refusal taught about a connection,
// appended to that scope's record in capabilities.bin under the file's lock. Any thread; the
// in-memory step is a pure function.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "ai/capability/record.h"
#include "platform/error.h"

namespace quarnel::accounts {

using ai::capability::CapabilityObservation;
using ai::capability::CapabilityRecord;
using ai::capability::CapabilityScope;

// One observation to record. `word` is the refused effort (RefusedEffort), `count` the output
// ceiling or accepted input (OutputCeiling, AcceptedInput); `observed_clock` is the clock of
// the record the request was resolved against (0 without a record).
struct ObservationRequest {
    CapabilityScope scope;
    CapabilityObservation::Kind kind = CapabilityObservation::Kind::RefusedVerbosity;
    std::string word;
    uint64_t count = 0;
    uint64_t observed_clock = 0;
};

enum class ObservationOutcome : uint8_t { Recorded, AlreadyPresent };

// Appends the observation (the record's clock advances by one) unless an equal one is held.
// Refusals: "observation belongs to another scope or clock", "invalid observed effort",
// "zero observation", "capability revision exhausted".
Result<ObservationOutcome> capability_observation_apply(CapabilityRecord& record, const ObservationRequest& request);

// The locked read-change-write of capabilities.bin in `config_dir`. A scope without a record
// gets the built-in adapter's record first. A damaged file or one of another version is never
// replaced.
Result<ObservationOutcome> capability_observation_record(const std::filesystem::path& config_dir,
                                                         const ObservationRequest& request);

} // namespace quarnel::accounts
