// ai/http/transport_error.h: the error value of every HTTP operation; plain data, any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace quarnel::ai::http {

enum class TransportErrorKind : uint8_t {
    BadAddress,  // text: the address or host; shown after "unreadable address: "
    Network,     // text: the message; shown after "network: "
    BadAnswer,   // text: the message; shown after "unexpected answer: "
    HttpStatus,  // status and body text of a non-success answer
    Refused,     // text: a request refused before it was sent, shown alone
    KeyRejected, // body text, remedy command and status of a credential the provider refused
    TooLarge,    // text: a request over a service's message limit, shown alone
};

struct TransportError {
    TransportErrorKind kind = TransportErrorKind::Network;
    std::string text;   // the address, message or body, by kind
    std::string remedy; // KeyRejected only
    uint16_t status = 0;

    static TransportError bad_address(std::string text) { return {TransportErrorKind::BadAddress, std::move(text)}; }
    static TransportError network(std::string text) { return {TransportErrorKind::Network, std::move(text)}; }
    static TransportError bad_answer(std::string text) { return {TransportErrorKind::BadAnswer, std::move(text)}; }
    static TransportError http_status(uint16_t status, std::string body)
    {
        return {TransportErrorKind::HttpStatus, std::move(body), {}, status};
    }
    static TransportError refused(std::string text) { return {TransportErrorKind::Refused, std::move(text)}; }
    static TransportError key_rejected(uint16_t status, std::string body, std::string remedy)
    {
        return {TransportErrorKind::KeyRejected, std::move(body), std::move(remedy), status};
    }
    static TransportError too_large(std::string text) { return {TransportErrorKind::TooLarge, std::move(text)}; }

    bool operator==(const TransportError&) const = default;
};

template <class T>
using HttpResult = std::expected<T, TransportError>;

// The fixed texts of the transport that callers and tests compare against.
inline constexpr const char* TEXT_CANCELLED = "HTTP request cancelled";
inline constexpr const char* TEXT_DEADLINE = "HTTP request deadline exceeded";
inline constexpr const char* TEXT_TIMEOUT_TOO_LARGE = "HTTP timeout is too large";

} // namespace quarnel::ai::http
