/*
 * Sends one request of the agent loop to a child claude process and passes its events to the
 * caller's sink. The outer layer, claude_turn_execute, answers from the sign-in cache, runs the
 * exchange, and after a refusal for an outdated claude updates it and repeats the exchange once.
 * The inner layer, claude_exchange_run, decides whether the running session can take the request
 * as a continuation; otherwise it respawns claude and opens the conversation from the request. The
 * state lives in ClaudeConnection: the current session, a standby started ahead for the next
 * respawn, and flags about the conversation. A retry happens only while no event has reached the
 * sink, since output already passed on cannot be taken back.
 */
#include "accounts/claude/claude_turn.h"

#include "accounts/claude/claude_probe.h"
#include "accounts/claude/claude_update.h"
#include "accounts/claude/dotted_version.h"
#include "accounts/claude/home.h"
#include "accounts/claude/home_locks.h"
#include "platform/child_spawn.h"
#include "platform/error.h"
#include "text/ascii.h"
#include "text/white_space.h"

#include <chrono>
#include <filesystem>

namespace quarnel::accounts {

namespace {

using C = ClaudeFailureClass;

// Searched for in lower-cased text as well, so it has to stay lower case. claude_failure_report
// looks for the same words.
constexpr std::string_view OLDER = " is older than quarnel needs";

// Closes the session before freeing it and leaves the pointer null, so a second call does nothing.
void session_drop(std::unique_ptr<ClaudeSession>& session)
{
    if (!session)
        return;
    claude_session_close(*session);
    session.reset();
}

// An unset callback counts as false; calling an empty std::function would throw.
bool flag(const std::function<bool()>& test) { return test && test(); }

// A text between the last `opening` before `at` and `at`, trimmed.
std::string between_last(std::string_view text, std::string_view opening, size_t at)
{
    // The last opening is taken, so an earlier mention of claude in the message is passed over:
    // "claude 2.0.1 is older than quarnel needs" with the opening "claude " gives "2.0.1".
    const size_t start = text.substr(0, at).rfind(opening);
    if (start == std::string_view::npos)
        return {};
    return std::string(text::trim_ascii_white_space(text.substr(start + opening.size(), at - start - opening.size())));
}

// What an outdated claude's error says: the version installed and the one the request needs.
struct RefusedVersions {
    // Empty when neither the error nor the recorded version names one.
    std::string installed;
    ClaudeRefusal refusal;
    std::string description() const
    {
        // Reads like "claude 2.0.1 < 2.1.0", or just "claude 2.0.1" when the error names no
        // required version.
        return refusal.required ? "claude " + installed + " < " + *refusal.required : "claude " + installed;
    }
};

// Takes the installed version from the wording of the error and falls back on the recorded one.
// The required version is either quarnel's own minimum or the one named for the model, and stays
// unset when neither can be read.
RefusedVersions refused_versions(std::string_view error)
{
    RefusedVersions found;
    const std::string lowered = text::ascii_lower(error);
    if (const size_t at = lowered.find(OLDER); at != std::string::npos)
        found.installed = between_last(lowered, "claude ", at);
    else if (const size_t at = lowered.find("does not support this model"); at != std::string::npos)
        found.installed = between_last(lowered, "claude code ", at);
    // What stood between the markers may be any words, so it is kept only if it reads as a dotted
    // version.
    if (!version_parse_dotted(found.installed))
        found.installed = claude_version_recorded().value_or("");
    if (error.find(OLDER) != std::string_view::npos) {
        found.refusal.own_minimum = true;
        found.refusal.required = std::string(CLAUDE_MIN_VERSION);
    } else {
        constexpr std::string_view head = "does not support this model; version ";
        // "does not support this model; version 2.1.0 or newer is required" gives "2.1.0". Without
        // the closing words, or with something unreadable between, required stays unset, and
        // claude_version_satisfies then asks for anything newer than the installed version.
        if (const size_t at = error.find(head); at != std::string_view::npos) {
            const size_t from = at + head.size();
            const size_t end = error.find(" or newer is required", from);
            if (end != std::string_view::npos) {
                const std::string_view version = text::trim_ascii_white_space(error.substr(from, end - from));
                if (version_parse_dotted(version))
                    found.refusal.required = std::string(version);
            }
        }
    }
    return found;
}

// The working state of one claude_exchange_run call. It holds references to that call's arguments,
// so it must not outlive it.
struct Exchange {
    ClaudeConnection& connection;
    const ClaudeExchangeControl& control;
    // Set by the sink wrapper at the first event; from then on the exchange is not repeated.
    bool streamed = false;

    // Gives a session with the request's conversation opened on it: the standby if it still fits,
    // else a new process. The old session is dropped first, so after an error the connection has
    // no current one.
    ClaudeResult<std::unique_ptr<ClaudeSession>> respawn(const ClaudeRequestView& request)
    {
        session_drop(connection.current);
        if (flag(control.fired) || flag(control.cancelled))
            return std::unexpected(ClaudeError{"claude stopped before respawn", C::Unavailable});
        // A token about to expire is refreshed first, so the new claude does not start with a dead one.
        const bool refreshed = claude_credentials_refresh_probe(connection.settings);
        std::unique_ptr<ClaudeSession> session;
        // The standby serves only while it was started the way the connection starts claude now,
        // on the sign-in that is on disk now.
        if (connection.standby && !refreshed &&
            claude_launch_spec_equal(connection.standby->launch, connection.settings.launch) &&
            connection.standby->stamps == file_stamps_of(connection.settings.credentials))
            session = std::move(connection.standby);
        if (!session) {
            // A standby that no longer fits is closed here, before its replacement is started.
            session_drop(connection.standby);
            (void)claude_credentials_refresh_probe(connection.settings);
            auto spawned = claude_session_spawn(connection.settings, false);
            if (!spawned)
                return std::unexpected(spawned.error());
            session = std::make_unique<ClaudeSession>(std::move(*spawned));
        }
        // A standby was started without a watch or a scope set here, so both are given to it now,
        // before the conversation opens.
        claude_watch_attach(*session, control.watch);
        session->capability_scope = connection.settings.capability_scope;
        if (auto opened = claude_conversation_open(*session, request); !opened) {
            claude_session_close(*session);
            return std::unexpected(opened.error());
        }
        return session;
    }

    ClaudeResult<void> answer(ClaudeSession& session, size_t count, const ClaudeEventSink& sink)
    {
        // Counts the request's messages plus the answer about to be read. After a request of 1
        // message this is 2, so the next one, with the answer and a new user message, has 3, which
        // is seen + 1.
        session.seen_messages = count + 1;
        return claude_answer_read(session, sink, [this] { return flag(control.cancelled) || flag(control.stop); });
    }
};

// After a successful answer: from the second counted exchange on, a claude is started ahead of
// the next respawn, unless the sign-in is known to fail or its token is about to be refreshed.
void standby_prepare(ClaudeConnection& connection)
{
    // An existing standby ends the call before the counter moves.
    if (connection.standby || claude_signin_cache_lookup(connection.settings.launch))
        return;
    // Stops at the maximum; wrapping to 0 would make a long-lived connection look new to the check
    // below.
    if (connection.exchanges_counted != UINT32_MAX)
        ++connection.exchanges_counted;
    if (const std::optional<std::filesystem::path> home = claude_home_of(connection.settings)) {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        const uint64_t now =
            since.count() < 0 ? 0 : uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
        if (claude_token_expires_soon(*home, now) || claude_refresh_lock_held(*home))
            return;
    }
    // The first counted exchange stops here, so a connection used once starts no second process.
    if (connection.exchanges_counted <= 1)
        return;
    (void)claude_credentials_refresh_probe(connection.settings);
    // A failed start is dropped silently, because respawn starts claude itself when there is no
    // standby.
    if (auto spawned = claude_session_spawn(connection.settings, false))
        connection.standby = std::make_unique<ClaudeSession>(std::move(*spawned));
}

} // namespace

void claude_code_refresh_credentials(ClaudeConnection& connection)
{
    if (connection.current)
        return;
    // A cached sign-in failure is the turn's to report; a claude started now would only fail again.
    if (claude_signin_cache_lookup(connection.settings.launch))
        return;
    // While the token is refreshed (or about to be), the turn starts claude itself afterwards.
    if (const std::optional<std::filesystem::path> home = claude_home_of(connection.settings)) {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        const uint64_t now = since.count() < 0 ? 0 : uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
        if (claude_token_expires_soon(*home, now) || claude_refresh_lock_held(*home))
            return;
    }
    (void)claude_credentials_refresh_probe(connection.settings);
    // No conversation is opened here; claude_exchange_run opens it when the request is known.
    auto spawned = claude_session_spawn(connection.settings, false);
    if (spawned)
        connection.current = std::make_unique<ClaudeSession>(std::move(*spawned));
}

void claude_connection_close(ClaudeConnection& connection)
{
    session_drop(connection.current);
    session_drop(connection.standby);
    // With this cleared, the next exchange counts as handed over only if its request carries more
    // than one message.
    connection.conversation_active = false;
}

// Tries the current session first and falls back to a respawn whenever it cannot take the request.
// A failed read drops the session, so a half-read answer never leaks into a later exchange.
ClaudeResult<void> claude_exchange_run(ClaudeConnection& connection, std::string_view body,
                                       const ClaudeEventSink& sink, const ClaudeExchangeControl& control)
{
    const ClaudeRequestView request = QUARNEL_TRY(claude_request_view_read(body));
    if (!platform::current_dir_usable())
        return std::unexpected(ClaudeError{std::string(CLAUDE_WORKDIR_GONE), C::WorkdirGone});
    // The account's capabilities were found for one model: a request for another is not sent
    // under them.
    if (const auto& scope = connection.settings.capability_scope; scope && claude_unescape(request.model) != scope->model)
        return std::unexpected(ClaudeError{std::string(CLAUDE_SCOPE_MODEL_DIFFERS), C::Failed});
    Exchange exchange{connection, control};
    const size_t count = request.messages.size();
    // True when a new claude would take over a conversation that already has a past, rather than
    // begin one.
    bool handed_over = connection.conversation_active || count > 1;
    bool ready = false;

    if (connection.current) {
        ClaudeSession& session = *connection.current;
        claude_watch_attach(session, control.watch);
        session.capability_scope = connection.settings.capability_scope;
        if (session.registry_sequence != 0)
            session.scope_stamp = claude_registry_scope_sync(session.registry_sequence, session.capability_scope);
        // A claude started ahead of the turn. If opening fails, ready stays false and the respawn
        // below replaces it.
        if (!session.conversation_started) {
            if (claude_conversation_open(session, request))
                ready = true;
        } else {
            const size_t seen = session.seen_messages;
            bool results_pending = false;
            // Tool calls are still open and two messages came after the answer. With seen = 2 and
            // count = 4, messages[2] has to hold the tool results and messages[3] is the new user
            // message.
            if (seen != 0 && !session.pending.empty() && count == seen + 2) {
                auto content = json_object_get_raw(request.messages[seen], "content");
                if (content && *content) {
                    auto has = claude_content_has_tool_result(**content);
                    results_pending = has && *has;
                }
            }
            // Three shapes continue: one new message, the same count as seen after an interrupted
            // answer that never joined the history, or tool results plus a message. The system
            // text and tools must also equal the session's; a change in either leads to a fresh
            // claude.
            const bool continues = seen != 0 &&
                                   (count == seen + 1 || (count == seen && session.interrupted) || results_pending) &&
                                   request.system == session.system_text && request.tools == session.stored_tools;
            if (continues) {
                session.interrupted = false;
                // The lambda catches what QUARNEL_TRY returns, so a failed send ends in a respawn
                // and not in an error of the whole exchange.
                auto sent = [&]() -> ClaudeResult<void> {
                    if (results_pending) {
                        auto content = QUARNEL_TRY(json_object_get_raw(request.messages[seen], "content"));
                        QUARNEL_TRY(claude_turn_interrupt(session, content.value_or("[]")));
                    }
                    // The settings go out before the user message, so that they are in place when
                    // claude answers it.
                    QUARNEL_TRY(claude_set_model_send(session, request.model));
                    QUARNEL_TRY(claude_effort_send(session, request.effort));
                    QUARNEL_TRY(claude_fast_mode_send(session, request.fast));
                    return claude_user_message_send(session, request.messages.back());
                }();
                ready = sent.has_value();
            }
            handed_over = true;
        }
    }
    if (!ready) {
        auto session = QUARNEL_TRY(exchange.respawn(request));
        connection.current = std::move(session);
        connection.conversation_active = true;
        // Only raised here, never lowered: an earlier handover stays noted across later respawns.
        if (handed_over)
            connection.handed_over = true;
    } else if (!connection.conversation_active) {
        connection.conversation_active = true;
        connection.handed_over = handed_over;
    }

    const ClaudeEventSink noting = [&](std::string_view event) {
        exchange.streamed = true;
        sink(event);
    };
    ClaudeSession& session = *connection.current;
    // A copy, because the session it comes from is destroyed below before the stamps are compared.
    const std::vector<FileStamp> start = session.stamps;
    auto read = exchange.answer(session, count, noting);
    if (read) {
        standby_prepare(connection);
        return {};
    }
    // A claude whose answer failed to read is not reused, whatever the error was.
    session_drop(connection.current);
    const std::optional<std::filesystem::path> home = claude_home_of(connection.settings);
    if (!exchange.streamed && !flag(control.fired) && !flag(control.cancelled) &&
        claude_signin_changed_on_disk(home, connection.settings.credentials, start)) {
        // The home was signed in again since this claude started: a fresh one gets the whole
        // conversation once.
        auto again = QUARNEL_TRY(exchange.respawn(request));
        connection.current = std::move(again);
        auto second = exchange.answer(*connection.current, count, noting);
        if (second) {
            standby_prepare(connection);
            return {};
        }
        session_drop(connection.current);
        // The second failure is final; there is no third attempt.
        return std::unexpected(second.error());
    }
    return std::unexpected(read.error());
}

ClaudeResult<void> claude_turn_execute(ClaudeConnection& connection, std::string_view body,
                                       const ClaudeEventSink& sink, const ClaudeExchangeControl& control)
{
    // A known sign-in failure is returned without starting claude.
    if (std::optional<ClaudeError> cached = claude_signin_cache_lookup(connection.settings.launch))
        return std::unexpected(*cached);
    bool streamed = false;
    const ClaudeEventSink noting = [&](std::string_view event) {
        streamed = true;
        sink(event);
    };
    auto result = claude_exchange_run(connection, body, noting, control);
    // An update is worth trying only for an outdated claude, while nothing was shown and nobody
    // stopped the turn.
    if (!result && result.error().failure == C::TooOld && !streamed && !flag(control.fired) &&
        !flag(control.cancelled)) {
        const std::string error = result.error().message;
        const RefusedVersions versions = refused_versions(error);
        // The person's own DISABLE_AUTOUPDATER stops quarnel's update as it stops claude's.
        const char* off = connection.updates_off           ? "claude_code_update = \"off\""
                          : claude_autoupdate_disabled_by_env() ? "DISABLE_AUTOUPDATER is set"
                                                                : nullptr;
        if (off)
            return std::unexpected(ClaudeError{error + " \xC2\xB7 " + versions.description() + "; nothing was run (" +
                                                   off + "): run `claude update` or `quarnel doctor claude-code --update`",
                                               C::TooOld});
        // The sessions still run the outdated claude. Closing them, the standby too, forces the
        // repeated exchange to start the one on disk.
        claude_connection_close(connection);
        if (control.watch) {
            control.watch->detach();
            control.watch->activity();
        }
        const ClaudeSessionOptions options = claude_session_options_from_settings(connection.settings);
        const ClaudeUpdateAfterRefusal updated =
            claude_update_after_refusal(options, versions.installed, versions.refusal, control.cancelled);
        if (control.watch)
            control.watch->activity();
        if (const auto* failed = std::get_if<ClaudeUpdateFailed>(&updated))
            return std::unexpected(ClaudeError{error + " \xC2\xB7 " + failed->text + "; " + versions.description() +
                                                   ": run `claude update` yourself",
                                               C::TooOld});
        // Reached after an update or after finding a newer claude on disk; a failure has returned
        // above.
        connection.notices.push_back(claude_update_notice_text(options, versions.installed, updated, versions.refusal));
        // The repeat is outside any loop, so another refusal is reported and does not start a
        // second update.
        result = claude_exchange_run(connection, body, noting, control);
        if (!result)
            result = std::unexpected(claude_refused_again_wrap(std::move(result).error()));
    }
    if (result)
        connection.some_succeeded = true;
    else
        return std::unexpected(claude_failure_report(connection.settings, result.error()));
    return result;
}

} // namespace quarnel::accounts
