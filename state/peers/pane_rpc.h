// state/peers/pane_rpc.h: the pane host a session runs in, read from the environment, and one
// request line sent to it with its one reply line read back; plain functions, any thread (each
// caller keeps its own `PaneHost`, whose request counter advances).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/env_source.h"

namespace quarnel::state {

inline constexpr std::string_view PANE_SOURCE_DROVIK = "drovik:quarnel";
inline constexpr std::string_view PANE_SOURCE_TOLVY = "tolvy:quarnel";

// The result of one pane signal; the count matters only for DeliveredTo.
enum class SignalKind : uint8_t { Delivered = 0, DeliveredTo = 1, MuxUnreachable = 2, NotSubscribed = 3 };
struct SignalOutcome {
    SignalKind kind = SignalKind::MuxUnreachable;
    uint64_t count = 0;

    bool operator==(const SignalOutcome&) const = default;
};

// Where and as whom a session talks to the pane host. Exists only when the session runs
// inside one of the host's panes.
struct PaneHost {
    std::string pipe_path; // the host's local socket
    std::string pane_id;
    std::string source;    // "tolvy:quarnel" or "drovik:quarnel"
    // The last request number: a request takes counter + 1 and stores it back.
    uint64_t counter = 0;
    // Requests that failed (no socket, write or read error, refused reply); counted in the
    // caller's copy only, never shown.
    uint64_t failures = 0;

    bool operator==(const PaneHost&) const = default;
};

// The socket path as given: on this platform the host's endpoint is a Unix socket path,
// which needs no prefix.
std::string pipe_name_build(std::string_view path);

// The pane host when TOLVY_ENV (trimmed) is exactly "1" and TOLVY_SOCKET_PATH and
// TOLVY_PANE_ID (trimmed) are not blank; now_ms is the Unix time in milliseconds.
std::optional<PaneHost> pane_host_from_env(const EnvSource& env, uint64_t now_ms);

// True when the first line of a reply is a JSON object without an "error" key.
bool pane_reply_ok(std::string_view reply);

// One request on a fresh connection (only to a socket of this user): the request written whole,
// the reply read in pieces of at most 512 bytes until a newline, the end or 4096 bytes, each read
// bounded in time so that a stuck host costs a moment and not the caller. The reply line without
// its newline; none when the host cannot be reached, the reply is not a JSON object, is cut off or
// carries "error".
std::optional<std::string> pane_rpc_call(const PaneHost& host, std::string_view request);

// Sends one request line (newline included) and reads the one-line reply; the reply is
// read in pieces of at most 512 bytes until a newline, 4096 bytes or the end, each read
// bounded in time so a stuck host cannot hold the reporter. Returns whether the host
// accepted it; a failure only adds 1 to registration.failures.
bool pane_rpc_send(std::string_view line, PaneHost& registration);

} // namespace quarnel::state
