// agent/failure_words.h: the words that mark a provider failure text as a spent account
// rather than a busy provider; shared by the retry policy and the transient-failure test so the
// two never disagree.
#pragma once

#include "text/packed_texts.h"
#include <array>
#include <string_view>

namespace quarnel::agent {

// Quota, billing and eligibility words: the account cannot go on by waiting.
inline constexpr std::array<std::string_view, 21> QUOTA_WORDS = {
    "quota",
    "usage_limit",
    "usage limit",
    "billing",
    "credit",
    "prepaid_balance_exhausted",
    "prepaid balance is insufficient",
    "user_spend_cap_exceeded",
    "project_spend_cap_exceeded",
    "spend_cap_reached",
    "spend cap is exceeded",
    "location_not_eligible",
    "not eligible for the service",
    "quota_exhausted",
    "model_quota_exhausted",
    "gemini_enterprise_user_quota_exhausted",
    "tos_violation_contact_support",
    "workspace_tos_violation_contact_support",
    "ai_policy_required",
    "hard_block",
    "has already been exhausted",
};

// Words that keep a quota text in the running: the provider is busy rather than the account spent.
inline constexpr std::array<std::string_view, 8> CAPACITY_WORDS = {
    "allocated quota exceeded", "throttling",          "model_capacity_exhausted", "model_rate_limited",
    "model_unavailable",        "prefill_queue_overloaded", "prefill_queue_preempted", "overloaded prefill queue",
};

// The provider error codes of a passing failure: retried by the exchange, classed as retryable.
inline constexpr auto RETRYABLE_ERROR_CODES = text::pack_texts([] {
    return std::array<std::string_view, 19>{
        "aborted",
        "internal",
        "slow_down",
        "api_error",
        "unavailable",
        "server_error",
        "timeout_error",
        "overloaded_error",
        "rate_limit_error",
        "deadline_exceeded",
        "model_unavailable",
        "service_unavailable",
        "rate_limit_exceeded",
        "server_is_overloaded",
        "internal_server_error",
        "model_capacity_exhausted",
        "prefill_queue_overloaded",
        "model_rate_limited",
        "prefill_queue_preempted",
    };
});

} // namespace quarnel::agent
