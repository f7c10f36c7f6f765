// agent/connection_result.h: what a provider connection's operations answer with (its failures
// and `ConnResult`), the sink and limit they take, and the connection named for the many files
// that hold one by reference only; the kinds themselves are in agent/provider_connection.h.
// Pure types.
#pragma once

#include "ai/http/transport_error.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quarnel::agent {

struct ProviderConnection; // agent/provider_connection.h
struct HttpProvider;       // agent/provider_connection.h

// Receives a request's answer, as ai::provider::ChunkConsumer does (the same type).
using ChunkSink = std::function<void(std::string_view bytes)>;
// A time limit; none means no limit.
using TimeLimit = std::optional<std::chrono::nanoseconds>;

inline constexpr std::string_view TEXT_LEADS_NO_TURN = "this provider leads no turn of its own";
inline constexpr std::string_view TEXT_NOT_APPLICABLE = "not applicable";
inline constexpr std::string_view TEXT_PROVIDER_NOT_AT_HAND = "the session's provider is not at hand to the checker's thread";

// A failure of a back end that runs its own child process: a kind byte and a message.
struct ProviderFailure {
    // 0 needs a sign-in, 1 forbidden, 2 unauthorized, 3 usage limit, 4 unavailable, 5 other,
    // 6 working directory gone, 7 too old, 8: the message is the whole text.
    uint8_t kind = 8;
    std::string message;
    bool operator==(const ProviderFailure&) const = default;
};
std::string provider_error_display(const ProviderFailure& failure);

struct AgyTurnError {
    std::string message;
    bool operator==(const AgyTurnError&) const = default;
};

struct ConnectionError {
    struct Message {
        std::string text;
        bool operator==(const Message&) const = default;
    };
    struct Refusal {
        std::string text;
        bool operator==(const Refusal&) const = default;
    };
    std::variant<ai::http::TransportError, Message, ProviderFailure, AgyTurnError, Refusal> value;
    bool operator==(const ConnectionError&) const = default;
};

template <class T>
using ConnResult = std::expected<T, ConnectionError>;

// The person's text of a failure, in the thread's language where it has a twin.
std::string connection_error_text(const ConnectionError& error);

// What asking a connection to lead the whole turn itself came to.
enum class LeadTurnOutcome : uint8_t { NotApplicable, Done };

} // namespace quarnel::agent
