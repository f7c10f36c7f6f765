// ai/devin/session.h: the per-connection state of the Devin back end (session token and id,
// the AssignModel client, the cached model assignment) and the preparation that turns a
// written request into the Connect envelope to stream. One connection's thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/http/client.h"
#include "platform/error.h"

namespace quarnel::ai::devin {

// The model names that stand for a choice the service makes through AssignModel.
inline constexpr std::string_view MODEL_FUSION = "fusion";
inline constexpr std::string_view MODEL_ADAPTIVE = "adaptive";

inline constexpr size_t SESSION_TOKEN_LENGTH = 732;

// The cached answer of AssignModel and the question it answered; reused while the question
// stays the same.
struct DevinAssignment {
    std::string context_id;
    std::string last_user_text;
    std::string assigned_model;
    std::string assignment_jwt;
    uint64_t user_turns = 0;
    bool fusion = false; // false: "adaptive"

    bool operator==(const DevinAssignment&) const = default;
};

// The delay an AssignModel answer asked for. Unset at the start of every exchange; none once
// a call is under way or failed without a readable "retry-after"; seconds when it had one.
// The turn driver reads it like the client's retry delay.
struct DevinRetryHint {
    enum class State : uint8_t {
        Unset,
        None,
        Seconds,
    };
    State state = State::Unset;
    uint32_t seconds = 0; // State::Seconds only

    bool operator==(const DevinRetryHint&) const = default;
};

struct DevinSession {
    // Made by the first AssignModel call, then kept with its connection.
    std::optional<http::HttpClient> assign_client;
    // The key as last handed over by the credential source; non-empty counts as an API key.
    std::string api_key;
    // 732 lower-case hex digits, or 732 "0" when randomness failed; fixed for the connection.
    std::string session_token;
    // A UUID v4 text, empty when randomness failed; fixed for the connection.
    std::string session_id;
    // Reused between exchanges: the metadata message, the request message, the envelope.
    std::string metadata_buffer;
    std::string message_buffer;
    std::string envelope_buffer;
    std::optional<DevinAssignment> assignment;
    DevinRetryHint retry_hint;
};

// A UUID source: a version-4 text, or an error when no random bytes could be had.
using UuidSource = std::function<Result<std::string>()>;

// The session token from 23 UUIDs with their dashes removed, cut to 732 characters; 732 "0"
// when the source fails before that many digits are collected.
std::string devin_session_token_make(const UuidSource& uuid);

// A new session: token, id, reserved buffers, no client, no assignment, hint unset.
DevinSession devin_session_new();
DevinSession devin_session_new(const UuidSource& uuid);

// Forgets the cached assignment, so that the next exchange asks AssignModel again. Called
// after a failed stream, a new credential and an identity change.
void devin_assignment_drop(DevinSession& session);

// The preparation of one exchange: reads the model, context identifier and person's turns of
// the message the Devin request writer wrote, obtains or reuses a model assignment for
// "fusion" and "adaptive" (an AssignModel call over the session's own client, made for the
// connection client's origin and sharing its cancel flag), puts the request metadata in front
// and wraps the whole message in a Connect envelope. The result views the session's envelope
// buffer: valid until the next preparation or until the session is changed or moved.
// Failures are the AssignModel call's: its transport error, its HttpStatus (with retry_hint
// from "retry-after"), or BadAnswer when it named no model or token.
http::HttpResult<std::string_view> devin_prepare(DevinSession& session, const http::HttpClient& connection_client,
                                                 std::string_view writer_message);

// The seconds of a "retry-after" value: trimmed, an optional "+" and decimal digits that fit
// 32 bits; none when absent, empty, signed otherwise, not a number or too large.
std::optional<uint32_t> devin_retry_after_seconds(std::optional<std::string_view> header);

// A Connect envelope: flag byte 0 (not compressed), the length as 32-bit big-endian, the
// message. The message stays below 4 GiB (a request is far smaller).
void connect_envelope_write(std::string& out, std::string_view message);

} // namespace quarnel::ai::devin
