/*
 * Sends one model request and keeps the credential behind it usable, with all state held in the
 * caller's RequestConfig. Gemini Interactions requests branch off first. Others pass the identity
 * and refusal checks, a refresh of a token near expiry, and the exchange; a rejected credential
 * leads to a forced refresh, or without a refresher to a reload from the credential source, and to
 * at most one resend. A later reload can lift a refusal, but nothing here clears identity_changed.
 */
#include "ai/provider/stream_request.h"

#include <chrono>

#include "ai/provider/interactions_road.h"
#include "platform/wall_clock.h"

namespace quarnel::ai::provider {
namespace {

using http::TransportError;
using http::TransportErrorKind;

constexpr uint64_t REFRESH_MARGIN_MS = 60'000;
constexpr uint64_t REFRESH_RETRY_MS = 60'000;

// A 401, or a 403 whose body says "unauthenticated": the credential was not accepted.
bool asks_new_sign_in(const http::HttpResult<void>& result)
{
    // Status and text are read only for HttpStatus errors; a network failure says nothing about
    // the credential and must not start a new sign-in.
    if (result || result.error().kind != TransportErrorKind::HttpStatus)
        return false;
    const TransportError& error = result.error();
    return error.status == 401 ||
           (error.status == 403 && error.text.find("unauthenticated") != std::string::npos);
}

bool is_header(std::string_view name, std::string_view expected) { return name == expected; }

// The state is dropped after its paused Run's stream is reset, which closes its TLS session.
void cursor_state_drop(std::unique_ptr<CursorSessionState> state)
{
    if (state && state->open_run && state->open_run->run)
        h2::h2_reset_stream(state->open_run->run->stream);
}

} // namespace

// The first matching header wins. Names are compared case-sensitively, so they must be lowercase
// in the list. A Basic authorization value is passed over, so a list with only that gives an empty
// string.
std::string headers_current_credential(const http::HeaderList& headers)
{
    for (const auto& [name, value] : headers) {
        if (is_header(name, "x-api-key") || is_header(name, "x-goog-api-key"))
            return value;
        if (is_header(name, "authorization") && value.size() >= 7 && value.starts_with("Bearer "))
            return value.substr(7);
    }
    return {};
}

// Changes values in place and adds no header, so a list without a key header stays as it is. With
// credential k1, "Basic old-old" becomes "Basic k1-k1".
void headers_replace_credential(http::HeaderList& headers, std::string_view credential)
{
    for (auto& [name, value] : headers) {
        if (is_header(name, "x-api-key") || is_header(name, "x-goog-api-key")) {
            value = std::string(credential);
        } else if (is_header(name, "authorization")) {
            if (value.size() >= 6 && value.starts_with("Basic "))
                value = "Basic " + std::string(credential) + "-" + std::string(credential);
            else
                value = "Bearer " + std::string(credential);
        }
    }
}

// With `force` the expiry is not consulted, but the retry pause still is: a forced call within a
// minute of a failed refresh returns false without asking the refresher.
bool token_refresh_if_due(RequestConfig& config, bool force)
{
    if (!config.token_refresher)
        return false;
    const uint64_t now = platform::unix_time_millis();
    if (!force) {
        // An expiry of 0 means that none is known, so such a token is refreshed only by force.
        if (config.token_expires_ms == 0)
            return false;
        // An expiry at 1,000,000 ms is due from 940,000 ms. The comparison keeps the unsigned
        // subtraction from wrapping: an expiry at 45,000 gives 0, which is due at once.
        const uint64_t due = config.token_expires_ms > REFRESH_MARGIN_MS ? config.token_expires_ms - REFRESH_MARGIN_MS : 0;
        if (now < due)
            return false;
    }
    if (now < config.next_refresh_check_ms)
        return false;
    const std::string current = headers_current_credential(config.headers);
    std::optional<RefreshedToken> fresh = config.token_refresher->refresh(current);
    // Getting the same token back counts as a failure, since a resend with it would carry the
    // credential that was just in use.
    if (!fresh || fresh->token == current) {
        config.next_refresh_check_ms = now + REFRESH_RETRY_MS;
        return false;
    }
    headers_replace_credential(config.headers, fresh->token);
    config.token_expires_ms = fresh->expires_ms;
    return true;
}

ReloadOutcome credential_install(RequestConfig& config, std::string_view credential, uint64_t expires_ms)
{
    // A Devin session holds its own copy of the key, which credential_reload reads in preference
    // to the headers, so both places must change together.
    if (config.devin_session) {
        config.devin_session->api_key = std::string(credential);
        devin::devin_assignment_drop(*config.devin_session);
    }
    headers_replace_credential(config.headers, credential);
    if (!config.token_refresher)
        return {ReloadOutcomeKind::InstalledResend, {}};
    config.token_expires_ms = expires_ms;
    // Lifts any pause left by an earlier failed refresh, which concerned the replaced credential.
    config.next_refresh_check_ms = 0;
    return {ReloadOutcomeKind::Installed, {}};
}

ReloadOutcome connection_mark_identity_changed(RequestConfig& config)
{
    if (config.devin_session)
        devin::devin_assignment_drop(*config.devin_session);
    config.identity_changed = true;
    capability::capability_binding_invalidate(config.capability);
    // The field is null before the slot is released, so the configuration no longer refers to it.
    // A warm-up thread still connecting then finds the receiver gone and its client is dropped.
    warmup_slot_release(std::exchange(config.warmup, nullptr));
    if (config.cursor_session)
        cursor_state_drop(std::move(config.cursor_session->state));
    return {ReloadOutcomeKind::IdentityChanged, {}};
}

ReloadOutcome credential_reload(RequestConfig& config)
{
    if (config.identity_changed)
        return {ReloadOutcomeKind::IdentityChanged, {}};
    const std::string current =
        config.devin_session ? config.devin_session->api_key : headers_current_credential(config.headers);
    if (!config.credential_source)
        return {};
    CredentialAnswer answer = config.credential_source->reload(current);
    using AnswerKind = CredentialAnswer::Kind;
    switch (answer.kind) {
    case AnswerKind::Unchanged:
        if (!config.refusal)
            return {};
        // The account that was signed out has a credential again, and it is the one in use.
        config.refusal.reset();
        return {ReloadOutcomeKind::KeyBack, {}};
    case AnswerKind::NewCredential:
        // Without a sign-in or a refresher, a different credential is not taken as the same
        // account's, and the connection is closed to further requests instead.
        if (config.signed_in || config.token_refresher) {
            const bool had_refusal = config.refusal.has_value();
            ReloadOutcome installed = credential_install(config, answer.text, answer.expires_ms);
            if (!had_refusal)
                return installed;
            config.refusal.reset();
            return {ReloadOutcomeKind::KeyBack, {}};
        }
        return connection_mark_identity_changed(config);
    case AnswerKind::IdentityChanged:
        return connection_mark_identity_changed(config);
    case AnswerKind::MovedTo:
        connection_mark_identity_changed(config);
        return {ReloadOutcomeKind::MainAccountChanged, std::move(answer.text)};
    case AnswerKind::IdentityChangedWithReason:
        connection_mark_identity_changed(config);
        return {ReloadOutcomeKind::Failed, std::move(answer.text)};
    case AnswerKind::SignedOut: {
        capability::capability_binding_invalidate(config.capability);
        const bool had_refusal = config.refusal.has_value();
        // Copied, not moved, because the outcome below needs the text too. A repeated sign-out
        // updates the stored text but reports Nothing, so NewRefusal comes once until the refusal
        // is lifted.
        config.refusal = answer.text;
        if (had_refusal)
            return {};
        return {ReloadOutcomeKind::NewRefusal, std::move(answer.text)};
    }
    }
    return {};
}

ReloadOutcome credential_key_recheck(RequestConfig& config)
{
    if (config.identity_changed || config.refusal || !config.credential_source)
        return {};
    const std::string current =
        config.devin_session ? config.devin_session->api_key : headers_current_credential(config.headers);
    CredentialAnswer answer = config.credential_source->key_recheck(current);
    // Unlike credential_reload, every answer but a different, non-empty key is ignored, so this
    // call never marks the identity as changed or sets a refusal.
    if (answer.kind != CredentialAnswer::Kind::NewCredential || answer.text.empty() || answer.text == current)
        return {};
    credential_install(config, answer.text, answer.expires_ms);
    return {ReloadOutcomeKind::KeyChanged, {}};
}

http::HttpResult<void> provider_stream_request(RequestConfig& config, std::string_view body,
                                               const ChunkConsumer& consumer)
{
    if (config.wire_family == WireDialect::GeminiInteractions)
        return interactions_stream_request(config, body, consumer);

    if (config.identity_changed)
        return std::unexpected(TransportError::refused(TEXT_IDENTITY_CHANGED));
    if (config.refusal)
        return std::unexpected(TransportError::refused(*config.refusal));

    // The result is ignored: if the refresh fails, the request still goes out with the old token,
    // which may be valid for up to a minute more.
    token_refresh_if_due(config, false);
    http::HttpResult<void> result = provider_exchange(config, body, consumer);

    if (asks_new_sign_in(result)) {
        bool resend = token_refresh_if_due(config, true);
        // Only InstalledResend allows a resend; the other outcomes leave no new credential to try.
        if (!resend && !config.token_refresher)
            resend = credential_reload(config).kind == ReloadOutcomeKind::InstalledResend;
        if (resend) {
            result = provider_exchange(config, body, consumer);
            // The fresh token was refused as well, so the pause keeps the next request from
            // forcing yet another refresh at once.
            if (asks_new_sign_in(result) && config.token_refresher)
                config.next_refresh_check_ms = platform::unix_time_millis() + REFRESH_RETRY_MS;
        }
    }

    // The reload above may have set either mark, and its message then replaces the plain 401 or
    // 403 result.
    if (config.identity_changed)
        return std::unexpected(TransportError::refused(TEXT_IDENTITY_CHANGED));
    if (config.refusal)
        return std::unexpected(TransportError::refused(*config.refusal));
    if (asks_new_sign_in(result) && config.auth_failure_message)
        return std::unexpected(
            TransportError::key_rejected(result.error().status, result.error().text, *config.auth_failure_message));
    return result;
}

} // namespace quarnel::ai::provider
