// ai/provider/cursor_session.h: the Cursor agent state a provider connection keeps between
// turns (the Run paused for tool results, the blob store, the refused-prompt keys, the client
// facts); used by the thread of the turn only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/cursor/client_message.h"
#include "ai/h2/connection.h"

namespace quarnel::ai::provider {

// Opens a new HTTP/2 connection to the agent service, passing the optional cancel flag on.
using CursorConnector = std::function<http::HttpResult<h2::H2Connection>(http::SharedFlag cancel)>;

// What the service is told about the client, worked out once per connection.
struct CursorFacts {
    std::string os;
    std::string workspace;
    std::string shell;
    std::string time_zone;
};

// The service's blobs of this connection: (id, data) pairs and the sum of all their lengths.
struct CursorBlobStore {
    std::vector<std::pair<std::string, std::string>> entries;
    size_t total = 0;
};
inline constexpr size_t CURSOR_BLOB_STORE_CAP = 8388608;

// One open Run: its HTTP/2 connection with stream 1 and the envelope reader over it.
struct CursorRunState {
    h2::H2Connection stream;
    // The request the Run was opened for.
    std::string model;
    std::string conversation_key;
    CursorFacts facts;
    bool prompt_in_field_8 = false;
    bool retry_signal = false;
    // Response head: the status once the headers came, the first 4096 bytes of a failed body.
    std::optional<uint16_t> status;
    std::string failed_body;
    // Envelope reader.
    std::string envelope_buffer;
    bool gzip = false;
    bool ended = false;
    std::vector<cursor::CursorPendingExec> pending_calls;
};

// A Run paused for tool results, with what the turn that paused it carried.
struct CursorOpenRun {
    std::unique_ptr<CursorRunState> run;
    size_t message_count = 0;
    uint64_t history_hash = 0;
};

// The live part of a Cursor connection. Dropping it closes its TLS session and socket.
struct CursorSessionState {
    std::optional<CursorOpenRun> open_run;
    CursorBlobStore blobs;
    std::string last_conversation_key;
    std::vector<std::string> refused_prompt_keys;
    std::string reply;          // client messages are encoded here
    CursorConnector connector;  // set to cursor_connector_open on creation
    std::string authority;      // the endpoint's host (and port), for :authority
    std::string path;           // the endpoint's path, for :path
    std::string conversation_key;
    std::optional<CursorFacts> facts;
    // The shell the run's set-up chose, for the facts when SHELL says nothing.
    std::string chosen_shell;
    // The session's stop, besides the turn's own cancel flag of the connection.
    http::SharedFlag session_stop;
};

// The boxed session of a CursorAgent connection; `state` is taken out (left empty) when the
// connection's identity changes.
struct CursorSession {
    std::unique_ptr<CursorSessionState> state;
};

} // namespace quarnel::ai::provider
