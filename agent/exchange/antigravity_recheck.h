// agent/exchange/antigravity_recheck.h: the one model re-check per run an exchange may make
// for an Antigravity account whose model the provider called unavailable: the account's model
// catalog is refreshed at once, the connection hears of the change, and the model is resolved
// again. Also the installable failure classifier it asks, which answers "not available yet" until
// its owner installs it. Used on the agent loop's thread.
#pragma once

#include "agent/agent_state.h"
#include "agent/capability_wiring.h"
#include "agent/connection_result.h"
#include "ai/stream/wire_dialect.h"
#include "agent/turn_records.h"

#include <cstdint>
#include <string_view>

namespace quarnel::agent {

inline constexpr std::string_view TEXT_EFFORT_SENT_AFTER_ALL =
    "effort {}: sent after all: the refreshed catalog lists the levels";

// The failure class that stands for "model not available".
inline constexpr uint16_t FAILURE_CLASS_MODEL_UNAVAILABLE = 4;

// The provider failure classifier: the class code of a turn's failure.
using FailureClassifier = uint16_t (*)(const TurnError& error);
void failure_classifier_install(FailureClassifier classifier);
Result<uint16_t> provider_failure_class(const TurnError& error);

// The connection's side of a changed catalog: whether a change callback registered on the
// connection took the news. No connection registers one (each reads its capabilities from the
// capability record, read again when the file changes), so none takes it.
bool connection_catalog_changed(HttpProvider& http);

// The re-check. It applies once per run, when the account's provider is antigravity and the
// failure is classed as "model not available". True: the request goes out again at once; false:
// the failure goes on to the retry policy.
bool antigravity_model_recheck(const ExchangeResult& result, AgentState& agent, ProviderConnection& connection,
                               ai::WireDialect dialect, TurnListener& listener);

} // namespace quarnel::agent
