// agent/agy/session.h: the live state of a delegated agy conversation and its turn driver: the
// request read against the transcript, the child started or reused, the input record written,
// agy's stream-json records read until the result, the answer handed on as Anthropic-style
// stream events and the tool steps as step events. One turn at a time, on the agent's thread.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accounts/agy/step.h"
#include "agent/agy/child.h"
#include "agent/agy/errors.h"
#include "agent/agy/input.h"
#include "agent/provider_connection.h"

namespace quarnel::agent::agy {

// What the run set-up fixes for the session.
struct AgySessionSetup {
    std::string program;
    std::string working_dir;
    std::string label = "agy-cli";
    std::vector<std::pair<std::string, std::optional<std::string>>> env_overrides;
    std::optional<std::string> sign_in_hint;
    bool signed_out = false;
    // The program's own environment as the child's copied names are read from it.
    std::function<std::optional<std::string>(std::string_view)> getenv;
    // The value of QUARNEL_RUN for the job name given.
    std::function<std::string(std::string_view)> run_name;
};

struct AgySession {
    AgySessionSetup setup;
    std::unique_ptr<AgyChild> child;
    std::string conversation_id;
    std::string answer;
    // The usage of the last result: input, output, cache read, thinking.
    std::optional<std::array<uint64_t, 4>> usage_snapshot;
    uint64_t results_seen = 0;
    bool message_open = false;
    bool output_seen = false;
    bool step_denied = false;
    AgyTranscript transcript;
    ai::http::SharedFlag stop_exchange;
    ai::http::SharedFlag stop_session;
    bool in_flight = false;
    bool closed = false;
    bool output_seen_last = false;
    bool denied_report = false;
};

using AgyChunkSink = std::function<void(std::string_view event)>;
using AgySteps = std::function<void(const accounts::AgyStep& step)>;

// One delegated turn; success or the failure to show. `limit` is the caller's deadline.
std::expected<void, AgyFailure> agy_turn_send(AgySession& session, std::string_view body,
                                              std::optional<std::chrono::nanoseconds> limit,
                                              const AgyChunkSink& chunks, const AgySteps& steps);

// At the start of an agent run: a session closed by a failed turn opens again for a new
// conversation that takes only the newest message.
void agy_session_revive(AgySession& session);

// The delegate the connection of an agy-cli account carries.
std::shared_ptr<AgyDelegate> agy_delegate_new(AgySessionSetup setup);

} // namespace quarnel::agent::agy
