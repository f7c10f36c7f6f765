// agent/provider_connection.h: the session's connection to its model (an HTTP provider,
// recorded answers, the agy delegate, a claude child) and the sending of a built request body by
// kind; its failures are in agent/connection_result.h. A connection is used by one thread at a
// time; only its cancel flag and the recorded answers (behind their mutex) are shared with other
// threads.
#pragma once

#include "ai/dialects/provider_request.h"
#include "ai/http/deadline.h"
#include "ai/http/transport_error.h"
#include "ai/provider/exchange.h"
#include "ai/provider/request_config.h"
#include "ai/sse.h"
#include "ai/stream/wire_dialect.h"
#include "ai/stream_event.h"
#include "agent/capability_wiring.h"
#include "agent/connection_result.h"
#include "accounts/agy/step.h"
#include "accounts/claude/claude_rate_limits.h"
#include "agent/journal/records/agy_cli_record.h"

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace quarnel::agent {

struct RequestParts; // what request assembly hands to a connection that leads its own turn

static_assert(std::is_same_v<ChunkSink, ai::provider::ChunkConsumer>);

inline constexpr std::string_view TEXT_INTERACTIONS_RECONNECT =
    "Reconnect the Gemini Interactions account before sending another request.";
inline constexpr std::string_view TEXT_AGY_NOT_AS_TEXT = "agy-cli: this request cannot be delegated as text";

// ---- the four kinds -------------------------------------------------------------------------

struct HttpProvider {
    ai::provider::RequestConfig config;
    // Up to two names of headers that carry the conversation's thread id.
    std::optional<std::string> thread_header;
    std::optional<std::string> second_thread_header;
    // The continuation reference that goes with the second thread-id header.
    std::optional<std::string> continuation_ref;
    // The host of the ultramarine provider's API, which takes an x-session-id header.
    bool ultramarine_host = false;
    // Cloud Code Assist connections have no wiring.
    std::optional<WiringState> wiring;
};

// The recorded streams of a `--replay` scenario and how many requests were made of them.
struct ReplayState {
    std::vector<std::string> streams;
    size_t requests = 0;
    std::vector<std::string> received; // the request bodies, in the order they came
    // One event parser for the whole scenario: an answer whose last event lacks its closing blank
    // line leaves that event pending, and the next answer's bytes continue it.
    ai::SseReader events;
};

struct RecordedAnswers {
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    std::shared_ptr<ReplayState> state = std::make_shared<ReplayState>();
    ai::WireDialect dialect = ai::WireDialect::AnthropicMessages;
};

// Keeps the request body and counts the request, then plays the next recorded answer into the
// sink: for the five server-sent-events dialects the data of each complete event but "[DONE]",
// one per call; for the others the whole answer in one call.
Result<void> replay_backend_next_answer(ReplayState& state, ai::WireDialect dialect, std::string_view body,
                                        const ChunkSink& sink);

struct AgyCli;
// What the delegate reports about one step of its turn, forwarded to the listener as it comes.
using AgyStepSink = std::function<void(const accounts::AgyStep& step)>;

// The agy child's side of a delegated turn; the delegate subsystem installs it. Each operation
// is handed the connection's record (flags, pending thread id, session record) and runs on the
// turn's thread; the sinks are called on the delegate's reader.
class AgyDelegate {
public:
    virtual ~AgyDelegate() = default;
    // Reuses the running child session or prepares the next child's settings (account slot,
    // model, effort); the refusal's text when the account slot cannot be opened.
    virtual std::expected<void, std::string> session_prepare(AgyCli& agy) = 0;
    // Runs one delegated turn on the child: the answer's bytes go to `chunks`, its steps to
    // `steps`. No limit: the turn may take as long as it takes.
    virtual std::expected<void, AgyTurnError> session_start(AgyCli& agy, std::string_view body, TimeLimit limit,
                                                            const ChunkSink& chunks, const AgyStepSink& steps) = 0;
    // The message of the last turn's failure when the delegate wants the person told of it.
    virtual std::optional<std::string> turn_error_message(AgyCli& agy) = 0;
    // At the start of each agent run: a conversation closed by a failed turn opens again.
    virtual void session_revive(AgyCli&) {}
    // The history the agent sends was rewritten: a pending recorded conversation is dropped and
    // the live one starts over.
    virtual void session_reset(AgyCli&) {}
};

// The agy delegate's state as the connection sees it; its child sessions belong to the
// delegate subsystem, which is not part of the program yet.
struct AgyCli {
    std::shared_ptr<AgyDelegate> delegate; // none while the delegate is not part of the program
    bool child_running = false;
    // Set while the running child holds a request; a run that finds it set drops the cached one.
    bool request_in_flight = false;
    std::string cached_request;
    std::optional<std::string> pending_thread_id;
    ai::http::SharedFlag next_cancel;
    ai::http::SharedFlag running_cancel;
    // Raised to end the current send early (a degenerate answer); present only during a send.
    ai::http::SharedFlag send_flag;
    // The conversation the session records for a later resume: offered to the delegate before a
    // turn when `session_record_offered`, and the delegate's snapshot after it.
    std::optional<AgyResumeState> session_record;
    bool session_record_offered = false;
};

// One delegated turn: the delegate's session is prepared (a refusal fails at once) and the turn
// started with the limit. Without an installed delegate: "the agy-cli delegate: not available yet".
ConnResult<void> agy_turn_send(AgyCli& agy, std::string_view body, TimeLimit limit, const ChunkSink& chunks,
                               const AgyStepSink& steps);
// The delegated turn's failure message, when the delegate asks for it to be shown.
std::optional<std::string> agy_turn_notice(AgyCli& agy);

// What a claude turn and its watchdog share.
struct WatchdogRecord {
    std::mutex lock;
    std::optional<std::filesystem::path> config_dir;
    std::chrono::steady_clock::time_point last_output = std::chrono::steady_clock::now();
    std::optional<uint64_t> child; // the child's handle once the turn started it
    ai::http::SharedFlag cancel;   // the person's cancel of the turn
    ai::http::SharedFlag stop;     // the send's own stop (a degenerate answer)
    std::vector<std::string> notices; // what the bridge has to tell the person after the turn
    bool done = false;
    bool fired = false;
    uint64_t wakeups = 0;
    std::condition_variable wake;

    // Called by the bridge whenever the child writes.
    void touch();
    void child_started(uint64_t handle);
};

// The claude child's side of a turn; the Claude Code bridge installs it.
class ClaudeBridge {
public:
    virtual ~ClaudeBridge() = default;
    // Starts or reuses the conversation's child, stores its handle in the record, renews the
    // record's last output whenever the child writes, and feeds the answer to the sink.
    virtual std::expected<void, ProviderFailure> turn_exchange(std::string_view body, const ChunkSink& sink,
                                                               WatchdogRecord& record) = 0;
    // Ends a child's process tree (after a credential refresh of the home let go of its lock).
    virtual void end_child(uint64_t handle, const std::optional<std::filesystem::path>& config_dir) = 0;
    virtual void conversation_session_close() = 0;
    virtual bool conversation_session_closed() = 0;
    virtual void sessions_close_all() = 0;
    // Sets both sessions and the per-session settings aside (marking them closed), and puts
    // them back; a one-off turn runs in between.
    virtual void sessions_set_aside() = 0;
    virtual void sessions_restore() = 0;
    virtual void refresh_credentials() = 0;
    // True when the home's sign-in cache entry was stale and has been removed.
    virtual bool signin_entry_recheck() = 0;
    virtual void child_scope_register(const CapabilityScope& scope) = 0;
    virtual std::optional<std::filesystem::path> config_dir() = 0;
    // The daily update of claude at rest, on a thread of its own; what it has to say comes with
    // a later turn's notices. The question asked instead of the first run is given back to be
    // shown now: the run it announces may come before any later turn.
    virtual std::optional<std::string> update_at_rest() { return std::nullopt; }
    // The daily update after a one-shot answer, waited for (until `interrupted` answers true):
    // the line to show, if any.
    virtual std::optional<std::string> update_after_answer(const std::function<bool()>& interrupted)
    {
        (void)interrupted;
        return std::nullopt;
    }
    // What claude's last rate-limit event said of the plan, taken once after an exchange.
    virtual std::optional<accounts::ClaudeRateLimitSnapshot> rate_limits_take() { return std::nullopt; }
};

struct ClaudeCode {
    std::shared_ptr<ClaudeBridge> bridge; // none while the bridge is not part of the program
    std::chrono::nanoseconds silence_limit = std::chrono::seconds(300);
    std::chrono::nanoseconds grace = std::chrono::seconds(5);
    WatchdogRecord* watchdog = nullptr; // present only while a turn runs
    ai::http::SharedFlag cancel;
    // Raised to end the current send early (a degenerate answer); present only during a send.
    ai::http::SharedFlag send_flag;
    WiringState wiring;
    std::optional<CapabilityScope> cached_scope;
    bool capabilities_ready = false;
    bool capabilities_changed = false;
    bool live_model_switch = false;
    std::deque<std::string> notices;
};

struct ProviderConnection {
    std::variant<HttpProvider, RecordedAnswers, AgyCli, ClaudeCode> kind;
};

// ---- direct operations (the dialect turn's calling order) -------------------------------

// The connection's wire dialect (CursorAgent: an agent service); agy and claude always answer
// AnthropicMessages.
ai::WireDialect connection_wire_dialect(const ProviderConnection& connection);
void connection_set_cancel_flag(ProviderConnection& connection, const ai::http::SharedFlag& flag);
// Hands one send's flag to the connection by kind (an HTTP connection's stream readers stop
// reading once it is raised); none takes it back. Recorded answers keep none.
void connection_send_flag_set(ProviderConnection& connection, ai::http::SharedFlag flag);
ConnResult<void> connection_preflight(ProviderConnection& connection);
void connection_set_thread_id(ProviderConnection& connection, std::string_view id);
ConnResult<void> connection_send_request(ProviderConnection& connection, std::string_view body, const ChunkSink& sink);
// The same with a silence limit for this send only.
ConnResult<void> connection_send_request_limited(ProviderConnection& connection, std::string_view body,
                                                 TimeLimit limit, const ChunkSink& sink);
ConnResult<void> connection_send_one_off(ProviderConnection& connection, std::string_view body, const ChunkSink& sink);

ConnResult<LeadTurnOutcome> connection_lead_turn(ProviderConnection& connection, const RequestParts& request,
                                                 ai::StreamEventSink events);

// What refreshing a connection's credentials came to. The account concerned is the connection's
// own (the caller's agent names it), except for MainAccountChanged.
enum class CredentialRefreshOutcome : uint8_t {
    Nothing = 0,            // nothing to refresh
    Refreshed = 1,          // a new token of the same sign-in is in use
    KeyChanged = 2,         // the account's key was changed outside the session; the new one is in use
    IdentityChanged = 3,    // a new credential or sign-in is needed: the session reconnects
    MainAccountChanged = 4, // another account became the main one: `text` names it
    Message = 5,            // `text` is for the person
    KeyBack = 6,            // the account has a key again
};
struct CredentialRefresh {
    CredentialRefreshOutcome outcome = CredentialRefreshOutcome::Nothing;
    std::string text;
    bool operator==(const CredentialRefresh&) const = default;
};
// Refreshes by kind, after a refused key or a needed sign-in: an HTTP connection reads its
// account's stored credential again (a sign-in's token is refreshed when nothing else changed;
// a key account takes a key changed outside the session); claude-code rechecks its home's
// sign-in; the other kinds have nothing to refresh.
CredentialRefresh connection_refresh_credentials(ProviderConnection& connection);

std::optional<ConnectionCapabilities> connection_model_capabilities(ProviderConnection& connection,
                                                                    std::string_view model);
void connection_apply_request_options(ProviderConnection& connection, const ai::RequestControls& options);
void connection_warm_up(ProviderConnection& connection);
void connection_set_response_head_limit(ProviderConnection& connection, TimeLimit limit);

// Headers matched by name without regard to ASCII case: an equal value changes nothing, an
// empty value removes the header, a new value replaces it, a missing one is appended (not for an
// empty value). True when the list changed.
bool connection_header_set(ai::http::HeaderList& headers, std::string_view name, std::string_view value);

// Makes the connection's capability wiring once, keyed by the provider name it serves, with
// the kind its dialect gives; the option picker gets none.
void capability_wiring_kind_init(HttpProvider& http, std::string_view connection_key);

// Refuses every later send of an HTTP connection (the account's identity changed).
void http_connection_invalidate(HttpProvider& http);
// True once the connection refuses every send so: only a new connection serves the session again.
bool connection_invalidated(const ProviderConnection& connection);

// The claude turn under the watchdog, with the given silence limit.
std::expected<void, ProviderFailure> claude_turn_run_watched(ClaudeCode& claude, std::string_view body,
                                                             const ChunkSink& sink,
                                                             std::chrono::nanoseconds silence_limit);

// "claude said nothing for {} s" with the limit in whole seconds, rounded half away from zero.
std::string claude_silence_text(std::chrono::nanoseconds limit);

} // namespace quarnel::agent
