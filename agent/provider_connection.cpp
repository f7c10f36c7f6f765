/*
 * Drives one model connection that is one of four kinds: direct HTTP, recorded answers, the agy
 * delegate or the claude bridge. Each operation looks at the kind held and does what that kind
 * needs, or nothing; a request body goes in and the answer comes back in pieces through a sink.
 * Failures of all kinds end up in one ConnectionError, which connection_error_text turns into
 * words. Once an HTTP config has identity_changed set, preflight refuses it and no capabilities
 * are answered for it, while a claude connection drops what it had cached and carries on.
 */
#include "agent/provider_connection.h"

#include "ai/capability/rules.h"
#include "ai/cursor/turn.h"
#include "agent/request_parts.h"
#include "ai/dialects/anthropic_request.h"
#include "ai/http/message.h"
#include "ai/http/provider_error.h"
#include "ai/model_gates.h"
#include "ai/provider/stream_request.h"
#include "ai/provider/warmup.h"
#include "ai/sse.h"
#include "state/lang/lang.h"

#include <cmath>

namespace quarnel::agent {

namespace {

using ai::WireDialect;

// Joins lambdas into one callable for std::visit, where overload resolution picks the lambda for
// the alternative held. An alternative without a fitting lambda fails to compile, so a new
// connection kind has to be dealt with at each visit.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Deduces the lambda types from the braces, for compilers that do not do so for aggregates by
// themselves.
template <class... F>
Overload(F...) -> Overload<F...>;

constexpr std::string_view TEXT_NOT_BUILT_AGY = "the agy-cli delegate";
constexpr std::string_view TEXT_NOT_BUILT_CLAUDE = "the Claude Code bridge";

ConnectionError transport(ai::http::TransportError error) { return {std::move(error)}; }

ConnectionError connection_not_available(std::string_view service)
{
    return {ConnectionError::Message{Error::not_available(service).message()}};
}

ConnResult<void> http_send(HttpProvider& http, std::string_view body, const ChunkSink& sink)
{
    // The transport error is passed on whole rather than as text, so that describe_provider_error
    // can still read it when it is shown.
    auto sent = ai::provider::provider_stream_request(http.config, body, sink);
    if (!sent)
        return std::unexpected(transport(std::move(sent).error()));
    return {};
}

ConnResult<void> replay_send(RecordedAnswers& replay, std::string_view body, const ChunkSink& sink)
{
    // A holder that failed while holding the lock leaves nothing half-done that matters here:
    // the kept body and the count of requests are the only shared changes.
    std::lock_guard guard(*replay.lock);
    // The sink runs with the lock still held, so connections that share one state get whole
    // answers one after another, never mixed.
    auto fed = replay_backend_next_answer(*replay.state, replay.dialect, body, sink);
    if (!fed)
        return std::unexpected(ConnectionError{ConnectionError::Message{fed.error().message()}});
    return {};
}

// Sends over the agy delegate with nobody to tell its steps (side requests and limited sends).
ConnResult<void> agy_send(AgyCli& agy, std::string_view body, TimeLimit limit, const ChunkSink& sink)
{
    return agy_turn_send(agy, body, limit, sink, [](const accounts::AgyStep&) {});
}

ConnResult<void> claude_send(ClaudeCode& claude, std::string_view body, const ChunkSink& sink,
                             std::chrono::nanoseconds limit)
{
    auto ran = claude_turn_run_watched(claude, body, sink, limit);
    if (!ran)
        return std::unexpected(ConnectionError{std::move(ran).error()});
    return {};
}

// The claude connection forgets what it knew of its capabilities after a stale sign-in entry.
bool claude_recheck(ClaudeCode& claude)
{
    if (!claude.bridge || !claude.bridge->signin_entry_recheck())
        return false;
    // These go together so that nothing learned under the earlier sign-in is used again. With
    // cached_scope empty, the next claude_model_route has nothing to compare with and closes no
    // sessions.
    claude.wiring.current.reset();
    claude.cached_scope.reset();
    claude.capabilities_ready = false;
    claude.capabilities_changed = true;
    return true;
}

WiringKind wiring_kind_of(const ai::provider::RequestConfig& config)
{
    // GeminiGenerateContent is the one dialect that maps to two kinds, split by whether
    // code_assist is set. OptionPicker drops out of the switch to the last line, though
    // capability_wiring_kind_init turns that dialect away before it asks.
    switch (config.wire_family) {
    case WireDialect::AnthropicMessages: return WiringKind::AnthropicMessages;
    case WireDialect::ChatCompletions: return WiringKind::ChatCompletions;
    case WireDialect::GeminiGenerateContent:
        return config.code_assist ? WiringKind::GeminiCodeAssist : WiringKind::Gemini;
    case WireDialect::GeminiInteractions: return WiringKind::GeminiInteractions;
    case WireDialect::OpenAiResponses: return WiringKind::OpenAiResponses;
    case WireDialect::DevinConnect: return WiringKind::DevinConnect;
    case WireDialect::CursorAgent: return WiringKind::AgentService;
    case WireDialect::OptionPicker: break;
    }
    return WiringKind::ChatCompletions;
}

std::optional<ConnectionCapabilities> http_model_route(HttpProvider& http, std::string_view model)
{
    // Done ahead of the early returns, so the config follows the model even when no capabilities
    // are answered.
    if (http.config.code_assist)
        ai::provider::request_config_set_model(http.config, model);
    if (http.config.identity_changed || http.config.refusal)
        return std::nullopt;
    // Without a wiring (not made yet, or the option picker's) the exchange runs without a
    // capability record; the connection stays usable.
    if (!http.wiring || http.config.wire_family == WireDialect::OptionPicker)
        return std::nullopt;
    auto record = capability_wiring_for_turn(*http.wiring, model);
    // A wiring that can give no record makes the whole connection invalid, not just this model: a
    // later call finds no wiring and answers none.
    if (!record) {
        http_connection_invalidate(http);
        return std::nullopt;
    }
    return std::move(*record);
}

std::optional<ConnectionCapabilities> claude_model_route(ClaudeCode& claude, std::string_view model)
{
    auto record = capability_wiring_for_turn(claude.wiring, model);
    if (!record)
        return std::nullopt;
    const CapabilityScope& scope = record->scope;
    // A record for another provider or protocol, or with a malformed scope, is dropped before it
    // can close sessions or replace the cached scope.
    if (!ai::capability::capability_identifier_validate(scope) || scope.provider != "claude-code"
        || scope.protocol != ai::capability::ConnectionProtocol::ClaudeCode)
        return std::nullopt;
    if (claude.cached_scope && *claude.cached_scope != scope) {
        const CapabilityScope& old = *claude.cached_scope;
        // Running sessions outlive a scope change as long as these parts are equal. If one of them
        // differs, the sessions belong to another connection and are closed.
        const bool same_connection = old.provider == scope.provider && old.identity_a == scope.identity_a
            && old.identity_b == scope.identity_b && old.identity_c == scope.identity_c
            && old.protocol == scope.protocol && old.auth == scope.auth
            && old.credential_mode == scope.credential_mode;
        if (!same_connection && claude.bridge)
            claude.bridge->sessions_close_all();
    }
    // Registered after the closing above and on each successful call, not just when the scope has
    // changed.
    if (claude.bridge)
        claude.bridge->child_scope_register(scope);
    claude.cached_scope = scope;
    return std::move(*record);
}

} // namespace

std::string provider_error_display(const ProviderFailure& failure)
{
    // The status words let the common failure classes read a claude failure like an HTTP answer
    // (a sign-in failure is then offered a sign-in, not retried as a network fault).
    const std::string& m = failure.message;
    switch (failure.kind) {
    case 0: return "the provider answered 401: the account needs a sign-in \xE2\x80\x94 " + m;
    case 1: return "the provider answered 403: re-signing will not help \xE2\x80\x94 " + m;
    case 2: return "the provider answered 401: " + m;
    case 3: return "the provider answered 429: " + m + " \xE2\x80\x94 the plan's usage limit is reached";
    case 4: return "the provider answered 503: " + m;
    case 6: return "the working directory is gone: " + m;
    // The prefix is eight characters long and is cut so that the name is not said twice: "claude:
    // 1.0 found" reads "claude is too old: 1.0 found".
    case 7: return "claude is too old: " + (m.starts_with("claude: ") ? m.substr(8) : m);
    // Kind 5 has no wording of its own and, like a number outside the list, shows the bare
    // message.
    default: return m;
    }
}

std::string connection_error_text(const ConnectionError& error)
{
    return std::visit(Overload{
                          [](const ai::http::TransportError& e) { return ai::http::describe_provider_error(e); },
                          [](const ConnectionError::Message& e) { return e.text; },
                          [](const ProviderFailure& e) { return provider_error_display(e); },
                          [](const AgyTurnError& e) {
                              // Translated when the text is asked for, not when the error is made,
                              // so it follows the language in effect at that moment. A Refusal's
                              // text is shown as it stands.
                              return std::string(state::translate_message(state::lang_translates_now(), e.message));
                          },
                          [](const ConnectionError::Refusal& e) { return e.text; },
                      },
                      error.value);
}

namespace {

// The dialects whose recorded answers are server-sent-event streams.
bool replay_dialect_streams_events(WireDialect dialect)
{
    switch (dialect) {
    case WireDialect::AnthropicMessages:
    case WireDialect::ChatCompletions:
    case WireDialect::GeminiGenerateContent:
    case WireDialect::GeminiInteractions:
    case WireDialect::OpenAiResponses: return true;
    case WireDialect::OptionPicker:
    case WireDialect::DevinConnect:
    case WireDialect::CursorAgent: break;
    }
    return false;
}

} // namespace

// Hands out the recorded answers in order, one per request. For event dialects the sink gets the
// data of each event, without the "[DONE]" marker that closes some streams. An overflow fails the
// call midway, after earlier events have already reached the sink.
Result<void> replay_backend_next_answer(ReplayState& state, WireDialect dialect, std::string_view body,
                                        const ChunkSink& sink)
{
    // The request that finds no answer left counts too: the message tells how many were made.
    state.received.emplace_back(body);
    ++state.requests;
    // The count is raised first and so starts at one: the first request reads streams[0], and with
    // two streams the third request arrives here as 3 > 2 and fails.
    if (state.requests > state.streams.size())
        return std::unexpected(Error(ErrorKind::NotFound, "the recorded answers have run out: there were "
                                                              + std::to_string(state.requests) + " requests"));
    const std::string& answer = state.streams[state.requests - 1];
    if (!replay_dialect_streams_events(dialect)) {
        // These dialects are not split into events, so the recording goes to the sink in a single
        // call.
        sink(answer);
        return {};
    }
    // Fed in pieces as a network read would be, so only one event at a time is held whole.
    ai::SseReader& reader = state.events;
    constexpr size_t PIECE = 64 * 1024;
    // An answer of 150000 bytes is fed as 65536, 65536 and 18928 bytes, substr trimming the last
    // piece. An event cut at the edge of a piece waits in the reader for the next one.
    for (size_t at = 0; at < answer.size(); at += PIECE) {
        ai::sse_feed(reader, std::string_view(answer).substr(at, PIECE));
        if (reader.overflow()) {
            // The reader belongs to the state and outlives this call; without the reset, the
            // oversized remains would run into the next answer.
            reader.reset();
            return std::unexpected(Error(ErrorKind::Invalid, "an SSE event exceeds " +
                                                                 std::to_string(ai::SSE_MAX_HELD_BYTES >> 20) + " MiB"));
        }
        // An event without data is not handed on, as the live stream reader does not: the
        // decoders would take its empty text for a broken event and end the turn.
        while (auto event = ai::sse_parse_events(reader))
            if (!event->data.empty() && event->data != "[DONE]")
                sink(event->data);
    }
    return {};
}

// ---- watchdog record -----------------------------------------------------------------------

void WatchdogRecord::touch()
{
    // The steady clock keeps a change of the system time from making a silence look longer or
    // shorter. Unlike child_started, this wakes no waiter.
    std::lock_guard guard(lock);
    last_output = std::chrono::steady_clock::now();
}

void WatchdogRecord::child_started(uint64_t handle)
{
    std::lock_guard guard(lock);
    // Handle and count change under the same lock before the notify, so a waiter that compares
    // wakeups can tell a new child from a spurious wakeup.
    child = handle;
    ++wakeups;
    wake.notify_all();
}

// ---- direct operations -----------------------------------------------------------------------

ai::WireDialect connection_wire_dialect(const ProviderConnection& connection)
{
    // The agy and claude kinds store no dialect and are fixed to AnthropicMessages; the other two
    // report the one they were set up with.
    return std::visit(Overload{
                          [](const HttpProvider& http) { return http.config.wire_family; },
                          [](const RecordedAnswers& replay) { return replay.dialect; },
                          [](const AgyCli&) { return ai::WireDialect::AnthropicMessages; },
                          [](const ClaudeCode&) { return ai::WireDialect::AnthropicMessages; },
                      },
                      connection.kind);
}

void connection_set_cancel_flag(ProviderConnection& connection, const ai::http::SharedFlag& flag)
{
    // While an agy child runs, the flag goes to running_cancel and next_cancel stays as it is;
    // without a child it is the other way round. Recorded answers have nothing to cancel and
    // ignore it.
    std::visit(Overload{
                   [&](HttpProvider& http) {
                       if (http.config.client.cancel != flag)
                           http.config.client.cancel = flag;
                   },
                   [](RecordedAnswers&) {},
                   [&](AgyCli& agy) { (agy.child_running ? agy.running_cancel : agy.next_cancel) = flag; },
                   [&](ClaudeCode& claude) { claude.cancel = flag; },
               },
               connection.kind);
}

// Readies the connection before a send. For HTTP the refusals come first, as they need no network,
// then the token, then the connection itself, so a connect failure is reported before a body is
// sent.
ConnResult<void> connection_preflight(ProviderConnection& connection)
{
    if (auto* claude = std::get_if<ClaudeCode>(&connection.kind)) {
        // A stale sign-in is no failure here: the result is dropped, and the cleared capabilities
        // carry the news.
        claude_recheck(*claude);
        return {};
    }
    auto* http = std::get_if<HttpProvider>(&connection.kind);
    if (!http)
        return {};
    ai::provider::RequestConfig& config = http->config;
    // This dialect leaves before the token refresh and the warm-up. An identity change and a
    // refusal give the same reconnect text, so the config's own refusal words are not shown.
    if (config.wire_family == WireDialect::GeminiInteractions) {
        if (config.identity_changed || config.refusal)
            return std::unexpected(transport(ai::http::TransportError::refused(
                std::string(state::translate_message(state::lang_translates_now(), TEXT_INTERACTIONS_RECONNECT)))));
        return {};
    }
    if (config.identity_changed)
        return std::unexpected(transport(ai::http::TransportError::refused(ai::provider::TEXT_IDENTITY_CHANGED)));
    if (config.refusal)
        return std::unexpected(transport(ai::http::TransportError::refused(*config.refusal)));
    // The outcome is not looked at: preflight goes on with whatever credentials the config then
    // holds.
    ai::provider::token_refresh_if_due(config, false);
    // A cursor session runs its turns through connection_lead_turn, so no client connection is
    // opened for it here.
    if (config.cursor_session)
        return {};
    // A connection that was warmed up earlier is taken over first; a new one is opened just when
    // that leaves none.
    ai::provider::warmup_adopt(config);
    if (!config.client.connection) {
        auto opened = ai::provider::connection_warmup_connect(config.client);
        if (!opened)
            return std::unexpected(transport(std::move(opened).error()));
    }
    return {};
}

void connection_send_flag_set(ProviderConnection& connection, ai::http::SharedFlag flag)
{
    // Several lambdas move from the same captured flag, which works because a visit runs exactly
    // one of them. For HTTP this is client.stop, kept apart from the client.cancel that
    // connection_set_cancel_flag sets.
    std::visit(Overload{
                   [&](HttpProvider& http) { http.config.client.stop = std::move(flag); },
                   [](RecordedAnswers&) {},
                   [&](AgyCli& agy) { agy.send_flag = std::move(flag); },
                   [&](ClaudeCode& claude) { claude.send_flag = std::move(flag); },
               },
               connection.kind);
}

ConnResult<void> agy_turn_send(AgyCli& agy, std::string_view body, TimeLimit limit, const ChunkSink& chunks,
                               const AgyStepSink& steps)
{
    if (!agy.delegate)
        return std::unexpected(connection_not_available(TEXT_NOT_BUILT_AGY));
    // The session has to be prepared before it can start. A failure here becomes a Refusal, whose
    // text is shown unchanged, and no turn is started.
    if (auto prepared = agy.delegate->session_prepare(agy); !prepared)
        return std::unexpected(ConnectionError{ConnectionError::Refusal{std::move(prepared).error()}});
    auto ran = agy.delegate->session_start(agy, body, limit, chunks, steps);
    if (!ran)
        return std::unexpected(ConnectionError{std::move(ran).error()});
    return {};
}

std::optional<std::string> agy_turn_notice(AgyCli& agy)
{
    if (!agy.delegate)
        return std::nullopt;
    return agy.delegate->turn_error_message(agy);
}

// Sets, replaces or removes one header and answers whether the list changed; an empty value asks
// for removal. Names match whatever their case and the stored spelling stays: with "X-Session-Id:
// a" listed, setting "x-session-id" to "b" gives "X-Session-Id: b" and true, and doing it again
// gives false.
bool connection_header_set(ai::http::HeaderList& headers, std::string_view name, std::string_view value)
{
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (!ai::http::ascii_equal_nocase(it->first, name))
            continue;
        if (it->second == value)
            return false;
        // The erase invalidates the loop's iterator, so the function has to return right after it,
        // and just the first match is handled.
        if (value.empty())
            headers.erase(it);
        else
            it->second = std::string(value);
        return true;
    }
    if (value.empty())
        return false;
    headers.emplace_back(std::string(name), std::string(value));
    return true;
}

void connection_set_thread_id(ProviderConnection& connection, std::string_view id)
{
    if (auto* agy = std::get_if<AgyCli>(&connection.kind)) {
        // The delegate takes it before its next turn: a new key starts a new agy conversation.
        agy->pending_thread_id = std::string(id);
        return;
    }
    auto* http = std::get_if<HttpProvider>(&connection.kind);
    if (!http)
        return;
    ai::provider::RequestConfig& config = http->config;
    // There is no return after this block: a code_assist connection goes on to the header rules
    // below as well.
    if (config.code_assist) {
        if (id.empty())
            config.code_assist->session_id.reset();
        else if (config.code_assist->session_id != id)
            config.code_assist->session_id = std::string(id);
    }
    if (http->thread_header) {
        const bool changed = connection_header_set(config.headers, *http->thread_header, id);
        if (http->second_thread_header) {
            connection_header_set(config.headers, "thread-id", id);
            // A new thread must not continue the old one, so a changed id drops the continuation
            // reference and the second header, while the same id again keeps both. The empty id is
            // tested by itself because removing a header that was not there reports no change.
            if (id.empty() || changed) {
                http->continuation_ref.reset();
                connection_header_set(config.headers, *http->second_thread_header, "");
            }
        }
        return;
    }
    // Without a thread header, an empty id leaves an x-session-id that is already listed in place.
    if (id.empty())
        return;
    // A listed header is updated whatever the host; a missing one is added just when
    // ultramarine_host is set.
    if (ai::http::header_find(config.headers, "x-session-id"))
        connection_header_set(config.headers, "x-session-id", id);
    else if (http->ultramarine_host)
        config.headers.emplace_back("x-session-id", std::string(id));
}

ConnResult<void> connection_send_request(ProviderConnection& connection, std::string_view body, const ChunkSink& sink)
{
    // Agy gets no time limit here and claude its own silence limit, while HTTP goes by whatever
    // its client config holds.
    return std::visit(Overload{
                          [&](HttpProvider& http) { return http_send(http, body, sink); },
                          [&](RecordedAnswers& replay) { return replay_send(replay, body, sink); },
                          [&](AgyCli& agy) { return agy_send(agy, body, std::nullopt, sink); },
                          [&](ClaudeCode& claude) { return claude_send(claude, body, sink, claude.silence_limit); },
                      },
                      connection.kind);
}

ConnResult<void> connection_send_request_limited(ProviderConnection& connection, std::string_view body,
                                                 TimeLimit limit, const ChunkSink& sink)
{
    if (auto* http = std::get_if<HttpProvider>(&connection.kind)) {
        http->config.client.stream_idle_timeout = limit;
        // The result is held back until the timeout has been reset, so a failed send restores the
        // default too.
        auto sent = http_send(*http, body, sink);
        // The connection has no idle limit of its own: the transport's default applies again.
        http->config.client.stream_idle_timeout.reset();
        return sent;
    }
    // With no limit given, claude is still watched, by its own silence limit.
    if (auto* claude = std::get_if<ClaudeCode>(&connection.kind))
        return claude_send(*claude, body, sink, limit.value_or(claude->silence_limit));
    if (auto* agy = std::get_if<AgyCli>(&connection.kind))
        return agy_send(*agy, body, limit, sink);
    // Just recorded answers get this far, and the limit is dropped for them.
    return connection_send_request(connection, body, sink);
}

ConnResult<void> connection_send_one_off(ProviderConnection& connection, std::string_view body, const ChunkSink& sink)
{
    // Refused before the delegate is touched, so the agy conversation is not disturbed.
    if (std::holds_alternative<AgyCli>(connection.kind))
        return std::unexpected(ConnectionError{AgyTurnError{std::string(TEXT_AGY_NOT_AS_TEXT)}});
    auto* claude = std::get_if<ClaudeCode>(&connection.kind);
    if (!claude || !claude->bridge)
        return connection_send_request(connection, body, sink);
    // The conversation's own child stays untouched: the one-off turn runs on fresh sessions.
    claude->bridge->sessions_set_aside();
    auto ran = claude_send(*claude, body, sink, claude->silence_limit);
    // The fresh sessions are closed before the old ones come back; the other way round, the close
    // would hit the conversation's own. The result waits in a variable so that a failed turn
    // restores them as well.
    claude->bridge->sessions_close_all();
    claude->bridge->sessions_restore();
    return ran;
}

// Runs a whole turn from the request's parts, not from a ready body, for an HTTP connection with a
// cursor session. NotApplicable is no failure: it says that no turn was run here and the request
// has to go another way.
ConnResult<LeadTurnOutcome> connection_lead_turn(ProviderConnection& connection, const RequestParts& request,
                                                 ai::StreamEventSink events)
{
    auto* http = std::get_if<HttpProvider>(&connection.kind);
    if (!http || !http->config.cursor_session)
        return LeadTurnOutcome::NotApplicable;
    const ai::cursor::CursorTurn turn{.model = request.model,
                                      .system = request.system_prompt,
                                      .messages = request.history,
                                      .tools = request.tools,
                                      .russian = state::lang_translates_now()};
    auto ran = ai::cursor::cursor_turn_with_reauth(http->config, turn, events);
    if (!ran)
        return std::unexpected(transport(std::move(ran).error()));
    if (*ran == ai::cursor::CursorTurnOutcome::NotCursor)
        return LeadTurnOutcome::NotApplicable;
    return LeadTurnOutcome::Done;
}

CredentialRefresh connection_refresh_credentials(ProviderConnection& connection)
{
    using Outcome = CredentialRefreshOutcome;
    // Claude has no key or token to report on here: a stale sign-in entry counts as a changed
    // identity, and a missing bridge as nothing.
    if (auto* claude = std::get_if<ClaudeCode>(&connection.kind))
        return {claude_recheck(*claude) ? Outcome::IdentityChanged : Outcome::Nothing, {}};
    auto* http = std::get_if<HttpProvider>(&connection.kind);
    if (!http)
        return {};
    using Kind = ai::provider::ReloadOutcomeKind;
    ai::provider::ReloadOutcome reloaded = ai::provider::credential_reload(http->config);
    // Whatever the reload found settles the answer, and just Nothing goes on to the steps below. A
    // failed reload and a new refusal both come back as Message with their text, and both kinds of
    // install count as Refreshed.
    switch (reloaded.kind) {
    case Kind::IdentityChanged: return {Outcome::IdentityChanged, {}};
    case Kind::Failed:
    case Kind::NewRefusal: return {Outcome::Message, std::move(reloaded.text)};
    case Kind::MainAccountChanged: return {Outcome::MainAccountChanged, std::move(reloaded.text)};
    case Kind::KeyBack: return {Outcome::KeyBack, {}};
    case Kind::KeyChanged: return {Outcome::KeyChanged, {}};
    case Kind::Installed:
    case Kind::InstalledResend: return {Outcome::Refreshed, {}};
    case Kind::Nothing: break;
    }
    // A connection with a token refresher ends here even if nothing was renewed; the key is
    // rechecked just for those without one.
    if (http->config.token_refresher)
        return {ai::provider::token_refresh_if_due(http->config, true) ? Outcome::Refreshed : Outcome::Nothing, {}};
    if (ai::provider::credential_key_recheck(http->config).kind == Kind::KeyChanged)
        return {Outcome::KeyChanged, {}};
    return {};
}

std::optional<ConnectionCapabilities> connection_model_capabilities(ProviderConnection& connection,
                                                                    std::string_view model)
{
    // Recorded answers have no record to give, and agy answers from the model name alone, without
    // looking at the connection.
    return std::visit(Overload{
                          [&](HttpProvider& http) { return http_model_route(http, model); },
                          [](RecordedAnswers&) -> std::optional<ConnectionCapabilities> { return std::nullopt; },
                          [&](AgyCli&) { return agy_model_capabilities(model); },
                          [&](ClaudeCode& claude) { return claude_model_route(claude, model); },
                      },
                      connection.kind);
}

void connection_apply_request_options(ProviderConnection& connection, const ai::RequestControls& options)
{
    auto* http = std::get_if<HttpProvider>(&connection.kind);
    if (!http || http->config.wire_family != WireDialect::AnthropicMessages)
        return;
    // The header is always rebuilt from the options: every earlier one goes, whatever its case.
    ai::http::HeaderList& headers = http->config.headers;
    // The predicate says which headers are not the beta one, hence the negation: the headers it
    // denies are erased.
    std::erase_if(headers, [](const auto& header) { return !ai::header_is_not_anthropic_beta(header.first); });
    // Options that call for no beta leave the header out instead of sending it empty.
    if (std::string value = ai::anthropic_beta_header(options); !value.empty())
        headers.emplace_back("anthropic-beta", std::move(value));
}

void connection_warm_up(ProviderConnection& connection)
{
    // Nothing is reported back to the caller. Recorded answers and agy have nothing to warm up,
    // and a claude connection without a bridge is passed over.
    if (auto* http = std::get_if<HttpProvider>(&connection.kind))
        ai::provider::connection_prewarm(http->config);
    else if (auto* claude = std::get_if<ClaudeCode>(&connection.kind); claude && claude->bridge)
        claude->bridge->refresh_credentials();
}

void connection_set_response_head_limit(ProviderConnection& connection, TimeLimit limit)
{
    auto* http = std::get_if<HttpProvider>(&connection.kind);
    if (!http)
        return;
    // The test goes by the enumerator's number, so reordering WireDialect or inserting a value
    // among its first five changes which dialects get the limit. For a number above 4, a limit set
    // earlier is cleared.
    const auto family = static_cast<uint8_t>(http->config.wire_family);
    http->config.client.first_byte_timeout = family <= 4 ? limit : TimeLimit{};
}

void capability_wiring_kind_init(HttpProvider& http, std::string_view connection_key)
{
    // An existing wiring is kept with its old key and kind, even if the key passed now differs;
    // http_connection_invalidate has to drop it before another can be made.
    if (http.wiring || http.config.wire_family == WireDialect::OptionPicker)
        return;
    http.wiring.emplace();
    http.wiring->connection_key = std::string(connection_key);
    http.wiring->kind = wiring_kind_of(http.config);
    // The way the account switches thinking off rides on the connection's capabilities, where
    // the effort resolution finds it. A native value that is no effort word could never be sent
    // as one, and would make every record of the connection invalid: it is left out.
    if (const std::optional<ai::provider::ThinkingOffMode>& off = http.config.thinking_off) {
        using Kind = ai::provider::ThinkingOffMode::Kind;
        switch (off->kind) {
        // Omit stores an explicit RowValueNone, which is not the same as the unset row_value of an
        // account without a thinking_off mode.
        case Kind::Omit: http.wiring->row_value = RowValue{RowValueNone{}}; break;
        case Kind::Disable: http.wiring->row_value = RowValue{RowValueMarker{}}; break;
        case Kind::Native:
            if (ai::capability::is_safe_id(off->native_value))
                http.wiring->row_value = RowValue{off->native_value};
            break;
        }
    }
}

void http_connection_invalidate(HttpProvider& http)
{
    // The mark and the reset belong together: with the wiring gone, http_model_route cannot build
    // a record from the old identity.
    ai::provider::connection_mark_identity_changed(http.config);
    http.wiring.reset();
}

bool connection_invalidated(const ProviderConnection& connection)
{
    const auto* http = std::get_if<HttpProvider>(&connection.kind);
    // Just the HTTP kind can answer true; a claude connection shows a changed sign-in through
    // capabilities_changed instead.
    return http && http->config.identity_changed;
}

std::string claude_silence_text(std::chrono::nanoseconds limit)
{
    const double seconds = static_cast<double>(limit.count()) / 1e9;
    // Rounds to the nearest second, halves upward for positive limits: 1.5 s reads "2 s", 90.4 s
    // reads "90 s", and a limit under half a second reads "0 s".
    const auto whole = static_cast<long long>(std::llround(seconds));
    return "claude said nothing for " + std::to_string(whole) + " s";
}

} // namespace quarnel::agent
