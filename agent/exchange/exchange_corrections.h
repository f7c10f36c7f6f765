// agent/exchange/exchange_corrections.h: the corrections an exchange makes when the provider
// refused a control of the request (effort, speed and fast mode, context editing, verbosity, the
// configuration update, an empty Antigravity answer), each at most once per exchange, and the
// readers of failure texts they share; used on the agent loop's thread.
#pragma once

#include "agent/agent_state.h"
#include "agent/turn_records.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quarnel::agent {

inline constexpr std::string_view TEXT_SPEED_NOT_TAKEN = "speed {} is not taken by {}: standard speed for this session";
inline constexpr std::string_view TEXT_EFFORT_OWN_LEVELS = "effort {} is not taken by {}: its own levels for this session";
inline constexpr std::string_view TEXT_EFFORT_RETRYING = "effort {} is not taken by {} — retrying with a supported effort";
inline constexpr std::string_view TEXT_FAST_AT_LIMIT = "fast mode is at its limit: this step goes at the standard speed";
inline constexpr std::string_view TEXT_FAST_REFUSED = "fast mode refused for {}: standard speed from now on";
inline constexpr std::string_view TEXT_CONTEXT_EDITING_REFUSED =
    "context editing refused by {}: old tool results stay in the context from now on";
inline constexpr std::string_view TEXT_VERBOSITY_REFUSED =
    "text.verbosity is not taken by {}: omitting verbosity for this session";
inline constexpr std::string_view TEXT_CONFIG_UPDATE_REFUSED =
    "configuration_update is not taken by {}: keeping effort static for this session";

// How a failure of a fast-mode request reads (speed_refusal_class of the exchange's failure, or of
// the message of a stream that failed): 0 fast mode is at its limit, 1 refused, 2 neither.
uint8_t fast_mode_failure_class(const ExchangeResult& result);

// One observation of an exchange, kept with the connection's capability identity.
struct ObservedWord {
    std::string word;
};
struct ObservedOutputLimit {
    uint64_t limit = 0;
};
struct ObservedStreamValue {
    uint64_t value = 0;
};
struct ObservedVerbosityRefused {};
using ObservationValue = std::variant<ObservedWord, ObservedOutputLimit, ObservedStreamValue, ObservedVerbosityRefused>;

// Stores the observation with a copy of the capability identity; a word that is not a safe
// identifier, a zero figure, or no identity stores nothing.
void exchange_observation_push(ExchangeObservations& observations, ObservationValue value);

// The start of an exchange: forgets what the previous exchange observed and resolved for its
// sends. The bound capability record and its identity, the output limit override, the kept
// observations and the session's correction switches stay.
void exchange_observations_open(ExchangeObservations& observations);

// The facts the exchange records in the account's model catalog. The catalog side installs the
// recorder; each record runs it on a detached thread with its own copies of the values. Without a
// recorder nothing is recorded.
enum class CatalogFact : uint8_t {
    LearnedOutputCap,
    ErrorBodyOutputCap,
    RefusedEffort,
    RefusedFastMode,
    RefusedVerbosity,
    EffortLevelsRefresh,
};
struct CatalogFactRecord {
    CatalogFact fact = CatalogFact::LearnedOutputCap;
    std::string model;
    std::string account;
    std::filesystem::path catalog_dir;
    uint64_t value = 0;
};
using CatalogFactRecorder = void (*)(const CatalogFactRecord& record);
void catalog_fact_recorder_install(CatalogFactRecorder recorder);
// Starts the recorder for the agent's model and account when the catalog location is known.
void catalog_fact_record(const AgentState& agent, CatalogFact fact, uint64_t value);

// Which corrections this exchange already made.
struct CorrectionsDone {
    bool effort = false;
    bool speed = false; // speed and fast mode share one
    bool context_editing = false;
    bool verbosity = false;
    bool config_update = false;
    bool empty_answer = false;
};

// Runs the corrections after the output limit in their order; true when one applied (its notice
// sent): the request goes out again at once.
bool exchange_controls_correct(const ExchangeResult& result, const std::optional<std::string>& failure,
                               AgentState& agent, CorrectionsDone& done, TurnListener& listener);

} // namespace quarnel::agent
