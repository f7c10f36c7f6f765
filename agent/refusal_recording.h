// agent/refusal_recording.h: what a provider's refusal teaches about a connection, written to the
// capability cache on a thread of its own only when the refusal is confirmed (status 400 or 422)
// and names what the request really carried. The decisions are pure; the writers take the cache's
// file lock.
#pragma once

#include "accounts/capability/observation_recorder.h"
#include "agent/turn_records.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

struct AgentState;

// What a refusal recorder is handed.
struct RefusalReport {
    accounts::CapabilityScope scope;
    uint64_t observed_clock = 0;
    uint16_t status = 400; // 400 when the failure carried no readable status
    std::optional<std::string> observed_effort; // the effort the controls were built from
    std::string sent_effort;
    // The parameter and the value the provider's error names, when its body says.
    std::optional<std::string> refused_param;
    std::optional<std::string> refused_value;
    uint64_t sent_output = 0;
    uint64_t stated_output = 0;
    bool output_explicit = false;
    uint64_t controls_output = 0;
};

// The observation to record, or none when the refusal is not a confirmed one of what was sent.
std::optional<accounts::ObservationRequest> refusal_verbosity_observation(const RefusalReport& report);
std::optional<accounts::ObservationRequest> refusal_effort_observation(const RefusalReport& report);
std::optional<accounts::ObservationRequest> refusal_output_observation(const RefusalReport& report);

// The recorders: the outcome text is internal ("recorded", "already present", "not a confirmed
// refusal of emitted verbosity", or the cache's error) and never shown.
std::string refusal_record_verbosity(const std::filesystem::path& config_dir, const RefusalReport& report);
std::string refusal_record_effort(const std::filesystem::path& config_dir, const RefusalReport& report);
std::string refusal_record_output(const std::filesystem::path& config_dir, const RefusalReport& report);

// Starts the verbosity recorder on a detached thread when the agent holds a connection identity,
// resolved controls and a configuration directory, and the failure is a provider's HTTP failure.
// The thread holds a background-write mark until its write is over (platform/background_writes.h).
void refusal_record_spawn(const AgentState& agent, const TurnError& failure);
// The same for an effort word the provider refused (`sent`: the word the request carried) and
// for an output limit it refused (`sent` tokens asked for, `stated` the most it takes).
void refusal_record_effort_spawn(const AgentState& agent, const TurnError& failure, std::string_view sent);
void refusal_record_output_spawn(const AgentState& agent, const TurnError& failure, uint64_t sent, uint64_t stated);

} // namespace quarnel::agent
