// The failure classifier against the failure texts the transport and the loop write.
#include "agent/goals/failure_class.h"

#include <gtest/gtest.h>

namespace {

using quarnel::agent::classify_provider_failure;
using quarnel::agent::FailureClass;
using quarnel::agent::FailureClassed;
using quarnel::agent::TurnError;

struct FailureClassCase {
    const char* name;
    TurnError error;
    FailureClassed expected;
};

TEST(FailureClass, FirstMatchingRuleDecides)
{
    const auto text = [](const char* t) { return TurnError::provider_text(t); };
    const FailureClassCase cases[] = {
        {"429 without words", text("the provider answered 429: too many requests"), {FailureClass::RetryableStatus, 429}},
        {"503 without words", text("the provider answered 503: oops"), {FailureClass::RetryableStatus, 503}},
        {"429 with quota", text("the provider answered 429: quota exceeded"), {FailureClass::UsageLimit, 0}},
        {"400 overflow", text("the provider answered 400: prompt is too long"), {FailureClass::Blocked, 0}},
        {"400 plain", text("the provider answered 400: bad request"), {FailureClass::Blocked, 0}},
        {"402 billing", text("the provider answered 402: insufficient balance"), {FailureClass::Blocked, 0}},
        {"401", text("the provider answered 401: no"), {FailureClass::AccessRefused, 0}},
        {"404", text("the provider answered 404: no"), {FailureClass::ModelUnavailable, 0}},
        {"418", text("the provider answered 418: teapot"), {FailureClass::Blocked, 0}},
        {"capacity beats the status", text("the provider answered 400: model_capacity_exhausted"),
         {FailureClass::RetryableStatus, 400}},
        {"model missing words", text("the provider answered 400: The model_not_found here"),
         {FailureClass::ModelUnavailable, 0}},
        {"rate_limit_error code", TurnError::provider_coded("rate_limit_error", "slow down please"),
         {FailureClass::Retryable, 0}},
        {"not_found_error code", TurnError::provider_coded("not_found_error", "nothing"), {FailureClass::ModelUnavailable, 0}},
        {"unknown code", TurnError::provider_coded("strange_error", "nothing"), {FailureClass::Blocked, 0}},
        {"network refused", text("network: connection refused"), {FailureClass::Network, 0}},
        {"network sent nothing", text("network: the provider sent nothing"), {FailureClass::StreamBroke, 0}},
        {"network dns", text("network: dns lookup failed"), {FailureClass::Network, 0}},
        {"sign-in wins", text("the provider answered 429: quota; the account needs a sign-in"),
         {FailureClass::SignInNeeded, 0}},
        {"empty", text(""), {FailureClass::Blocked, 0}},
        {"a refusal", TurnError::refusal("no"), {FailureClass::Blocked, 0}},
        {"cancelled", TurnError::cancelled(), {FailureClass::Blocked, 0}},
    };
    for (const FailureClassCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classify_provider_failure(c.error), c.expected);
    }
}

TEST(FailureClass, NetworkFailuresThatWaitingCures)
{
    using quarnel::agent::is_transient_network_failure;
    EXPECT_TRUE(is_transient_network_failure("network: TLS handshake failed"));
    EXPECT_TRUE(is_transient_network_failure("network: the provider sent nothing"));
    EXPECT_FALSE(is_transient_network_failure("network: connection refused"));
    EXPECT_FALSE(is_transient_network_failure("network: bad certificate"));
    EXPECT_FALSE(is_transient_network_failure("network: something else"));
    EXPECT_FALSE(is_transient_network_failure("dns failed"));
}

} // namespace
