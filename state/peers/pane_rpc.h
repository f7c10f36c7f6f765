// state/peers/pane_rpc.h: the registration of a session with a terminal pane host and the
// sending of one request line to it; plain functions, any thread (a registration copy per caller).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/env_source.h"

namespace quarnel::state {

// Where and as whom a session talks to the pane host. Exists only when the session runs
// inside one of the host's panes.
struct PaneRegistration {
    std::string pipe_path; // the host's local socket
    std::string pane_id;
    std::string source;    // "tolvy:quarnel" or "drovik:quarnel"
    uint64_t first_seq = 0;
    // Requests that failed (no socket, write or read error, refused reply); counted in the
    // caller's copy only, never shown.
    uint64_t failures = 0;

    bool operator==(const PaneRegistration&) const = default;
};

// The socket path as given: on this platform the host's endpoint is a Unix socket path,
// which needs no prefix.
std::string pipe_name_build(std::string_view path);

// The registration when TOLVY_ENV (trimmed) is exactly "1" and TOLVY_SOCKET_PATH and
// TOLVY_PANE_ID (trimmed) are not blank; now_ms is the Unix time in milliseconds.
std::optional<PaneRegistration> pane_registration_from_env(const EnvSource& env, uint64_t now_ms);

// True when the first line of a reply is a JSON object without an "error" key.
bool pane_reply_ok(std::string_view reply);

// Sends one request line (newline included) and reads the one-line reply; the reply is
// read in pieces of at most 512 bytes until a newline, 4096 bytes or the end, each read
// bounded in time so a stuck host cannot hold the reporter. Returns whether the host
// accepted it; a failure only adds 1 to registration.failures.
bool pane_rpc_send(std::string_view line, PaneRegistration& registration);

} // namespace quarnel::state
