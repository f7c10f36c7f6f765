// agent/exchange_retry.cpp: the retry policy of an exchange's failed sends.
#include "agent/exchange_retry.h"

#include "agent/provider_connection.h"
#include "agent/turn_event.h"
#include "agent/agent_session.h"
#include "agent/dialect_turn.h"
#include "agent/failure_words.h"
#include "agent/run/harness_reads.h"
#include "agent/goals/failure_class.h"
#include "agent/goals/goal_json.h"
#include "agent/step_helpers.h"
#include "ai/devin/session.h"
#include "state/lang/lang.h"
#include "text/ascii.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

namespace quarnel::agent {

namespace {

bool retry_contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool status_retryable(uint16_t status)
{
    switch (status) {
    case 408: case 425: case 429: case 500: case 502: case 503: case 504: case 507:
        return true;
    default:
        return status >= 520 && status <= 529;
    }
}

bool provider_text_retryable(std::string_view text)
{
    const std::string low = text::ascii_lower(text);
    for (std::string_view word : {"incomplete envelope: unexpected eof", "502 bad gateway", "502: bad gateway",
                                  "http 502", "status 502"})
        if (retry_contains(low, word))
            return true;
    if (const auto status = provider_answer_status(text))
        return status_retryable(*status);
    return text.size() > 8 && text.starts_with("network: ") && !retry_contains(low, "refused");
}

// A rate limit that says when to come back within a minute (Retry-After, or the body's retry
// delay): sent again then, though its words speak of a quota, unless it is a billing failure or
// a daily limit.
bool rate_limit_with_near_retry(const ExchangeResult& result, std::optional<uint32_t> retry_after)
{
    if (result || result.error().kind != TurnErrorKind::ProviderText || !retry_after || *retry_after > 60)
        return false;
    const std::string& text = result.error().text;
    if (provider_answer_status(text) != 429)
        return false;
    const std::string low = text::ascii_lower(text);
    return billing_or_overflow(text, "") == BillingOrOverflow::Neither && !provider_limit_words_check(low)
        && !retry_contains(low, "has already been exhausted");
}

} // namespace

bool exchange_result_is_stall(const ExchangeResult& result)
{
    return !result && result.error().kind == TurnErrorKind::ProviderText && retry_contains(result.error().text, "sent nothing for");
}

bool exchange_failure_retryable(const ExchangeResult& result)
{
    std::string message;
    std::string code;
    if (!result) {
        if (result.error().kind != TurnErrorKind::ProviderText)
            return false;
        if (!provider_text_retryable(result.error().text))
            return false;
        message = text::ascii_lower(result.error().text);
    } else {
        if (!result->stream_failure)
            return false;
        code = text::ascii_lower(result->stream_failure->code);
        if (std::find(RETRYABLE_ERROR_CODES.begin(), RETRYABLE_ERROR_CODES.end(), code) == RETRYABLE_ERROR_CODES.end())
            return false;
        message = text::ascii_lower(result->stream_failure->message);
    }
    const auto hits = [&](std::string_view word) { return retry_contains(message, word) || retry_contains(code, word); };
    if (std::none_of(QUOTA_WORDS.begin(), QUOTA_WORDS.end(), hits) && !provider_limit_words_check(message))
        return true;
    return std::any_of(CAPACITY_WORDS.begin(), CAPACITY_WORDS.end(), hits);
}

uint32_t exchange_retry_wait_seconds(const ExchangeResult& result, std::optional<uint32_t> retry_after,
                                     uint32_t failures)
{
    const bool text = !result && result.error().kind == TurnErrorKind::ProviderText;
    const std::optional<uint16_t> status = text ? provider_answer_status(result.error().text) : std::nullopt;
    if (retry_after && status)
        return std::min<uint32_t>(*retry_after, 60);
    const uint32_t base = status == 429 ? 5 : 1;
    const uint32_t power = std::min<uint32_t>(failures > 1 ? failures - 1 : 0, 4);
    return std::min<uint32_t>(base << power, 60);
}

std::optional<uint32_t> connection_retry_after(const ProviderConnection& connection)
{
    const auto* http = std::get_if<HttpProvider>(&connection.kind);
    if (!http)
        return std::nullopt;
    // A Devin exchange that failed at its AssignModel call never reached the stream: the delay
    // is the one that call asked for (or none), not what the client kept from an older answer.
    if (const auto& devin = http->config.devin_session) {
        using State = ai::devin::DevinRetryHint::State;
        switch (devin->retry_hint.state) {
        case State::Seconds: return devin->retry_hint.seconds;
        case State::None: return std::nullopt;
        case State::Unset: break;
        }
    }
    return http->config.client.retry_after_secs;
}

std::string exchange_retry_notice_text(const ExchangeResult& result)
{
    std::string_view text;
    if (!result)
        text = result.error().text;
    else if (result->stream_failure)
        text = result->stream_failure->message;
    text = text.substr(0, text.find('\n'));
    if (text.ends_with('\r'))
        text.remove_suffix(1);
    std::string shown = goal_provider_error_text(text);
    // Cut at 480 characters, never inside one.
    size_t chars = 0;
    for (size_t i = 0; i < shown.size(); ++i)
        if ((static_cast<unsigned char>(shown[i]) & 0xC0) != 0x80 && chars++ == 480) {
            shown.resize(i);
            break;
        }
    return shown;
}

bool exchange_retry_decide(ExchangeResult& result, AgentState& agent, const ProviderConnection& connection,
                           ExchangeRetryState& counters, TurnListener& listener)
{
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    scratch.text_shown_last = counters.text_shown;
    bool counted = true;
    const bool stall = exchange_result_is_stall(result);
    if (stall) {
        if (scratch.stall_hand_up)
            return false;
        if (!counters.text_shown) {
            if (scratch.stall_hand_up_unless_text)
                return false;
            if (counters.stalls == 0) {
                counters.stalls = 1;
                counted = false;
            } else {
                result = std::unexpected(TurnError::provider_text(silent_twice_notice(agent)));
                return false;
            }
        }
    } else {
        counters.stalls = 0;
    }
    if (counted)
        ++counters.failures;

    const bool stopped = agent.stop && agent.stop->load();
    const uint32_t max = agent.model_record.max_retries;
    if (stopped || (counted && counters.failures > max))
        return false;
    // A passing failure in the middle of an answer (an overloaded or server-error event, a cut
    // connection) is asked again as one before any words; a stall after words is handed up.
    if (counters.text_shown && (stall || !exchange_failure_retryable(result)))
        return false;
    const std::optional<uint32_t> retry_after = connection_retry_after(connection);
    if (!stall && !exchange_failure_retryable(result) && !rate_limit_with_near_retry(result, retry_after))
        return false;

    const uint32_t wait = exchange_retry_wait_seconds(result, retry_after, counters.failures);
    TurnEvent retry = TurnEvent::retry(exchange_retry_notice_text(result), counted ? counters.failures : counters.stalls,
                                       counted ? max : 1, wait * 1000);
    if (auto* payload = std::get_if<RetryPayload>(&retry.payload))
        payload->words_dropped = counters.text_shown;
    listener.on_event(retry);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
    for (;;) {
        if (agent.stop && agent.stop->load())
            return false;
        // Words sent now end the wait: the attempt that follows is cut at once, so that the
        // step ends and the next one carries them.
        const auto now = std::chrono::steady_clock::now();
        if (now >= until || agent_steer_cut_raised(agent))
            break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(100)));
    }
    return true;
}

} // namespace quarnel::agent
