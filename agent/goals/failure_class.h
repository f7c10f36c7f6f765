// agent/goals/failure_class.h: the class of a failed turn, read from its text alone: what
// repeating cures, what waiting for a limit, switching account or model or signing in may cure,
// and what nothing cures. Every run that recovers from failures takes its decision from here.
// Pure, any thread.
#pragma once

#include "agent/turn_records.h"

#include <cstdint>
#include <string_view>

namespace quarnel::agent {

// Stable numbers: records keep them and callers test them by number and by mask.
enum class FailureClass : uint16_t {
    RetryableStatus = 0, // the provider failed for now, with its HTTP status
    Retryable = 1,       // the same without a status (overloaded, capacity, time-out codes)
    UsageLimit = 2,
    AccessRefused = 3,
    ModelUnavailable = 4,
    StreamBroke = 5,     // the provider sent nothing, or the stream ended before the answer
    SignInNeeded = 6,
    Network = 7,
    Blocked = 8,         // nothing that repeating cures, and everything unrecognised
};

// The classes that repeating the same request may cure: 0, 1, 5 and 7.
inline constexpr uint16_t FAILURE_TRANSIENT_MASK = 0xA3;

struct FailureClassed {
    FailureClass kind = FailureClass::Blocked;
    uint16_t status = 0; // RetryableStatus only
    bool operator==(const FailureClassed&) const = default;
};

FailureClassed classify_provider_failure(const TurnError& error);
bool failure_class_is_transient(FailureClass kind);

// How a spent step limit and an extension's refusal read as failure texts.
inline constexpr std::string_view TEXT_STEP_LIMIT_LEAD = "the limit on turns is spent (";
inline constexpr std::string_view TEXT_EXTENSION_REFUSED_LEAD = "the request was forbidden by an extension: ";

// A turn's failure rebuilt from its text alone, for callers that kept only the text: "provider
// error CODE: MESSAGE" is a coded failure, "the provider is unreachable: " is dropped, a spent
// step limit or an extension's refusal classes as blocked, anything else is the message itself.
TurnError turn_error_from_text(std::string_view text);
// The class code, for the agent's installable classifier.
uint16_t failure_class_code(const TurnError& error);

enum class BillingOrOverflow : uint8_t { Neither, Overflow, Billing };
// The message in its own case, the code lower-cased.
BillingOrOverflow billing_or_overflow(std::string_view message, std::string_view lowered_code);

bool stream_went_silent_twice(std::string_view text);

// A "network: " failure that waiting cures (a name look-up, a connect or handshake failure, a
// dropped stream); a refused connection or a certificate problem is not.
bool is_transient_network_failure(std::string_view text);

} // namespace quarnel::agent
