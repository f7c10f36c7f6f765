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
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "accounts/agy/step.h"
#include "accounts/usage/backend_usability.h"
#include "agent/agy/child.h"
#include "agent/agy/errors.h"
#include "agent/agy/input.h"
#include "agent/journal/records/agy_cli_record.h"
#include "agent/provider_connection.h"

namespace quarnel::agent::agy {

// The pending state of an agy-cli connection, as run set-up fixes it; the first request turns it
// into the live session.
struct AgyConnectionSetup {
    std::string program; // empty: agy was not found
    std::string working_dir;
    std::string label = "agy-cli";
    std::vector<std::pair<std::string, std::optional<std::string>>> env_overrides;
    std::optional<std::string> sign_in_hint;
    bool signed_out = false;
    // The program's own environment as the child's copied names are read from it.
    std::function<std::optional<std::string>(std::string_view)> getenv;
    // The value of QUARNEL_RUN for the job name given.
    std::function<std::string(std::string_view)> run_name;
    // What arrives before the connection is live: the conversation's key and a recorded
    // conversation of a resumed session.
    std::optional<std::string> conversation_key;
    std::optional<AgyResumeState> resume;
};

struct AgySession {
    AgyConnectionSetup setup;
    std::unique_ptr<AgyChild> child;
    std::string conversation_id;
    // Set when the child was started to resume a recorded conversation: the id its "init" must
    // announce.
    std::optional<std::string> expected_conversation_id;
    std::string answer;
    // The usage of the last result: input, output, cache read, thinking.
    std::optional<std::array<uint64_t, 4>> usage_snapshot;
    uint64_t results_seen = 0;
    bool message_open = false;
    bool output_seen = false;
    bool step_denied = false;
    AgyTranscript transcript;
    // A recorded conversation the next child start resumes.
    std::optional<AgyResumeState> resume;
    ai::http::SharedFlag stop_exchange;
    ai::http::SharedFlag stop_session;
    bool in_flight = false;
    bool closed = false;
    bool output_seen_last = false;
    bool denied_report = false;
    std::optional<std::string> conversation_key;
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

// The history the agent sends was rewritten: the child stops and the conversation starts over.
void agy_session_reset(AgySession& session);

// A new conversation key stops the child and empties the conversation; the same key keeps it.
void agy_session_set_conversation_key(AgySession& session, std::string_view key);

// What a resumed session needs to continue this conversation; none while a turn is in flight or
// before the first good turn.
std::optional<AgyResumeState> agy_resume_snapshot(const AgySession& session);

// Takes an offered recorded conversation for the next child start when it belongs to this
// session's directory and account; a running child drops the offer.
void agy_resume_adopt(AgySession& session, std::optional<AgyResumeState> offered);

// The launch identity the signed-out marks are keyed by.
accounts::AgyLaunchKey agy_launch_key_of(const AgySession& session);

// The pending connection made live on its first request, or the text to show when agy is not
// found (the connection stays pending).
using AgyConnectionState = std::variant<AgyConnectionSetup, AgySession>;
std::expected<void, std::string> agy_connection_activate(AgyConnectionState& connection);

// The delegate the connection of an agy-cli account carries.
std::shared_ptr<AgyDelegate> agy_delegate_new(AgyConnectionSetup setup);

} // namespace quarnel::agent::agy
