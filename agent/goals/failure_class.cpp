/*
 * Sorts a failed turn's error into one class by looking for phrases in a fixed order; the first
 * rule that fits decides. classify_provider_failure goes from the error's kind through exact
 * sentences and word tables to the HTTP status, and hands what has no status to
 * classify_by_error_code. The tables overlap, so moving a step changes results.
 * turn_error_from_text rebuilds an error for callers that kept only its text, and
 * failure_class_is_transient tests a class against the mask. Nothing here keeps state between
 * calls.
 */
#include "agent/goals/failure_class.h"

#include "agent/context/overflow_words.h"
#include "agent/dialect_turn.h"
#include "agent/failure_words.h"
#include "text/ascii.h"
#include "text/packed_texts.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

namespace quarnel::agent {

namespace {

bool classify_has(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool classify_has_any(std::string_view text, const auto& words)
{
    return std::ranges::any_of(words, [&](std::string_view word) { return classify_has(text, word); });
}

// Each word is looked for in the message, then in the code, before the next word.
bool classify_table_hit(const auto& table, std::string_view message, std::string_view code)
{
    return std::ranges::any_of(table,
                               [&](std::string_view word) { return classify_has(message, word) || classify_has(code, word); });
}

constexpr auto CLASSIFY_USAGE_LIMIT_TEXTS = text::pack_texts([] {
    return std::array<std::string_view, 7>{
        "usage limit", "usage_limit",        "hit your limit",          "limit reached",
        "quota",       "resource_exhausted", "exhausted your capacity",
    };
});

constexpr auto CLASSIFY_MODEL_MISSING_TEXTS = text::pack_texts([] {
    return std::array<std::string_view, 3>{"model_not_found", "model not found", "no such model"};
});

constexpr auto CLASSIFY_BILLING_WORDS = text::pack_texts([] {
    return std::array<std::string_view, 15>{
        "billing",
        "credit balance",
        "payment",
        "insufficient_quota",
        "insufficient balance",
        "insufficient_balance",
        "insufficient funds",
        "out of credits",
        "balance is spent",
        "prepaid_balance_exhausted",
        "prepaid balance is insufficient",
        "user_spend_cap_exceeded",
        "project_spend_cap_exceeded",
        "spend_cap_reached",
        "spend cap is exceeded",
    };
});

// Looked for in the message as it came, not in its lowered copy, so the capitals here must match
// the message's own.
constexpr auto CLASSIFY_BLOCK_SENTENCES = text::pack_texts([] {
    return std::array<std::string_view, 4>{
        "the request was blocked by the provider's policy; the same request again gets the same refusal",
        "this location is not eligible for the service \u2014 check your Google account region",
        "account restricted due to Terms of Service \u2014 review the link above or contact support",
        "an AI policy acknowledgment or admin approval is required for this account",
    };
});

// Looked for in the lowered message only, not in the code. The table is read before
// CLASSIFY_USAGE_LIMIT_TEXTS, so "quota has already been exhausted" ends as Blocked, although
// "quota" alone would give UsageLimit.
constexpr auto CLASSIFY_BLOCK_WORDS = text::pack_texts([] {
    return std::array<std::string_view, 6>{
        "location_not_eligible",
        "tos_violation_contact_support",
        "workspace_tos_violation_contact_support",
        "ai_policy_required",
        "hard_block",
        "has already been exhausted",
    };
});

constexpr auto CLASSIFY_CAPACITY_WORDS = text::pack_texts([] {
    return std::array<std::string_view, 6>{
        "model_capacity_exhausted", "model_rate_limited",      "model_unavailable",
        "prefill_queue_overloaded", "prefill_queue_preempted", "overloaded prefill queue",
    };
});

constexpr auto CLASSIFY_MODEL_REFUSED_WORDS = text::pack_texts([] {
    return std::array<std::string_view, 5>{
        "model_not_allowed",
        "try a different model",
        "switch to a different model",
        "no longer available for your account",
        "issue with the selected model",
    };
});

constexpr auto CLASSIFY_NETWORK_TRANSIENT_WORDS = text::pack_texts([] {
    return std::array<std::string_view, 7>{
        "dns",
        "lookup",
        "resolve",
        "connect",
        "tls",
        "handshake",
        "network: the stream ended before the answer did \u2014 the connection dropped",
    };
});

FailureClassed classified(FailureClass kind) { return {kind, 0}; }

// The last step, reached when the message shows no HTTP status. The code must already be
// lower-cased, as classify_provider_failure does. The message's prefix is tested before the code,
// so a "network: " text never gets its class from the code.
FailureClassed classify_by_error_code(std::string_view code, std::string_view message)
{
    if (message.starts_with("network: ")) {
        if (!is_transient_network_failure(message))
            return classified(FailureClass::Network);
        // Silence or a stream cut short is told apart from a failure to connect. A text with
        // "refused" or "certificate" has already returned Network above, even if it also says
        // "sent nothing".
        if (classify_has(message, "sent nothing") || classify_has(message, "stream ended before the answer"))
            return classified(FailureClass::StreamBroke);
        return classified(FailureClass::Network);
    }
    if (stream_went_silent_twice(message))
        return classified(FailureClass::StreamBroke);
    if (code == "authentication_error" || code == "permission_error")
        return classified(FailureClass::AccessRefused);
    if (classify_has(message, "was signed out"))
        return classified(FailureClass::AccessRefused);
    if (code == "not_found_error")
        return classified(FailureClass::ModelUnavailable);
    if (std::ranges::find(RETRYABLE_ERROR_CODES, code) != RETRYABLE_ERROR_CODES.end())
        return classified(FailureClass::Retryable);
    // An unknown code is not to be repeated blindly: Blocked is number 8, a bit
    // FAILURE_TRANSIENT_MASK leaves clear.
    return classified(FailureClass::Blocked);
}

} // namespace

BillingOrOverflow billing_or_overflow(std::string_view message, std::string_view lowered_code)
{
    // Overflow is tested first, so a message that fits both tests counts as Overflow. This test
    // gets the message in its own case, the billing table its lowered copy.
    if (provider_error_rate_or_overflow(message))
        return BillingOrOverflow::Overflow;
    const std::string low = text::ascii_lower(message);
    return classify_table_hit(CLASSIFY_BILLING_WORDS, low, lowered_code) ? BillingOrOverflow::Billing : BillingOrOverflow::Neither;
}

bool stream_went_silent_twice(std::string_view text)
{
    return classify_has(text::ascii_lower(text), "went silent twice in a row") ||
           classify_has(text, "\u0434\u0432\u0430\u0436\u0434\u044b \u043f\u043e\u0434\u0440\u044f\u0434 "
                             "\u0437\u0430\u043c\u043e\u043b\u0447\u0430\u043b\u0430");
}

bool is_transient_network_failure(std::string_view text)
{
    if (!text.starts_with("network: "))
        return false;
    const std::string low = text::ascii_lower(text);
    // These must come before the table: "network: connection refused" contains "connect" and would
    // otherwise pass as transient.
    if (classify_has(low, "refused") || classify_has(low, "certificate"))
        return false;
    return classify_has_any(low, CLASSIFY_NETWORK_TRANSIENT_WORDS) || classify_has(low, "sent nothing");
}

FailureClassed classify_provider_failure(const TurnError& error)
{
    if (error.kind == TurnErrorKind::Refusal || error.kind == TurnErrorKind::Cancelled)
        return classified(FailureClass::Blocked);
    const std::string_view message = error.text;
    // A ProviderText error is classed by its message alone: its code is replaced by an empty text,
    // in which no table word can be found.
    const std::string code = text::ascii_lower(error.kind == TurnErrorKind::ProviderText ? std::string_view{} : error.code);
    const std::string low = text::ascii_lower(message);
    if (classify_has(low, "the account needs a sign-in"))
        return classified(FailureClass::SignInNeeded);
    if (classify_has(low, "the plan's usage limit is reached"))
        return classified(FailureClass::UsageLimit);
    // Must come before the usage-limit table: the code "insufficient_quota" contains "quota" and
    // would otherwise become UsageLimit instead of Blocked.
    if (billing_or_overflow(message, code) != BillingOrOverflow::Neither)
        return classified(FailureClass::Blocked);
    if (classify_has_any(message, CLASSIFY_BLOCK_SENTENCES) || classify_has_any(low, CLASSIFY_BLOCK_WORDS))
        return classified(FailureClass::Blocked);
    const std::optional<uint16_t> status = provider_answer_status(message);
    // Capacity words win over the meaning of the status: "model_unavailable" with 404 gives
    // {RetryableStatus, 404}, not ModelUnavailable.
    if (classify_table_hit(CLASSIFY_CAPACITY_WORDS, low, code))
        return status ? FailureClassed{FailureClass::RetryableStatus, *status} : classified(FailureClass::Retryable);
    // Read before the status, so a 429 whose text speaks of a quota is UsageLimit and not
    // RetryableStatus.
    if (classify_table_hit(CLASSIFY_USAGE_LIMIT_TEXTS, low, code))
        return classified(FailureClass::UsageLimit);
    if (classify_table_hit(CLASSIFY_MODEL_MISSING_TEXTS, low, code) || classify_has_any(low, CLASSIFY_MODEL_REFUSED_WORDS))
        return classified(FailureClass::ModelUnavailable);
    if (status) {
        const uint16_t s = *status;
        // 503 gives {RetryableStatus, 503}; a status that none of the tests here names, such as
        // 400, falls through to Blocked.
        if (s == 408 || s == 425 || s == 429 || (s >= 500 && s <= 599))
            return {FailureClass::RetryableStatus, s};
        if (s == 401 || s == 403)
            return classified(FailureClass::AccessRefused);
        if (s == 404)
            return classified(FailureClass::ModelUnavailable);
        return classified(FailureClass::Blocked);
    }
    return classify_by_error_code(code, message);
}

uint16_t failure_class_code(const TurnError& error)
{
    return static_cast<uint16_t>(classify_provider_failure(error).kind);
}

} // namespace quarnel::agent

namespace quarnel::agent {

TurnError turn_error_from_text(std::string_view text)
{
    constexpr std::string_view PROVIDER = "provider error ";
    constexpr std::string_view UNREACHABLE = "the provider is unreachable: ";
    // A spent step limit and an extension's refusal carry nothing to classify: repeating them
    // cures nothing.
    if (text.starts_with(TEXT_STEP_LIMIT_LEAD) || text.starts_with(TEXT_EXTENSION_REFUSED_LEAD))
        return TurnError::refusal(std::string(text));
    if (text.starts_with(PROVIDER)) {
        const std::string_view rest = text.substr(PROVIDER.size());
        // Only the first ": " splits, so "provider error overloaded_error: busy: wait" gives the
        // code "overloaded_error" and the message "busy: wait".
        if (const size_t colon = rest.find(": "); colon != std::string_view::npos)
            return TurnError::provider_coded(std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 2)));
        return TurnError::provider_text(std::string(text));
    }
    if (text.starts_with(UNREACHABLE))
        return TurnError::provider_text(std::string(text.substr(UNREACHABLE.size())));
    return TurnError::provider_text(std::string(text));
}

bool failure_class_is_transient(FailureClass kind)
{
    // The class number is the bit's place: StreamBroke is 5 and 0xA3 >> 5 is 5, whose lowest bit
    // is 1; UsageLimit is 2 and 0xA3 >> 2 is 40, whose lowest bit is 0. A new class counts as not
    // transient until its bit is added.
    return ((FAILURE_TRANSIENT_MASK >> static_cast<uint16_t>(kind)) & 1u) != 0;
}

} // namespace quarnel::agent
