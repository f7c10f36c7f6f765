// tests/accounts/catalog_native_fixture.h: scopes, facts and outcome helpers shared by the native
// catalog reader tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ai/capability/record.h"
#include "accounts/catalog/native/result.h"

namespace quarnel::accounts::native_test {

using ai::capability::CapabilityScope;
using ai::capability::ConnectionAuth;
using ai::capability::ConnectionProtocol;
using ai::capability::ControlState;
using ai::capability::CredentialMode;
using ai::capability::DefaultWord;
using ai::capability::NativeFacts;
using ai::capability::OffValue;
using ai::capability::ThinkingMode;
using ai::capability::TokenLimit;

inline CapabilityScope scope_of(std::string provider, std::string model,
                                ConnectionProtocol protocol = ConnectionProtocol::OpenAiChat,
                                ConnectionAuth auth = ConnectionAuth::Keyed,
                                CredentialMode mode = CredentialMode::ApiKey)
{
    CapabilityScope scope;
    scope.provider = std::move(provider);
    scope.model = std::move(model);
    scope.protocol = protocol;
    scope.auth = auth;
    scope.credential_mode = mode;
    scope.identity_a[0] = 1;
    return scope;
}

inline TokenLimit limit(uint64_t count)
{
    TokenLimit value;
    value.state = TokenLimit::State::Known;
    value.value = count;
    return value;
}

inline DefaultWord word(std::string text)
{
    DefaultWord value;
    value.state = DefaultWord::State::Known;
    value.value = std::move(text);
    return value;
}

// Efforts with options; an empty default text means no default.
inline NativeFacts with_efforts(NativeFacts facts, ControlState state, std::vector<std::string> names,
                                std::string default_word = "")
{
    facts.efforts.state = state;
    facts.efforts.payload.names = std::move(names);
    if (!default_word.empty())
        facts.efforts.payload.default_effort = word(default_word);
    return facts;
}

inline NativeFacts efforts_only(ControlState state, std::vector<std::string> names, std::string default_word = "")
{
    return with_efforts(NativeFacts{}, state, std::move(names), std::move(default_word));
}

// The error text of an outcome, or "" when it is no error.
template <class T>
std::string error_of(const Result<T>& outcome)
{
    return outcome ? std::string() : outcome.error().message();
}

} // namespace quarnel::accounts::native_test
