// agent/exchange/transient_failure.h: whether the failure of a broken stream is a passing
// one (a busy provider, a dropped connection, a failed gateway) that a continuation may resume,
// rather than a quota, billing or policy refusal; a pure text test, any thread.
#pragma once

#include <string_view>

namespace quarnel::agent {

// The failure text as the exchange writes it (it may begin with the provider's answer status).
// True: resume the broken answer.
bool stream_failure_is_transient(std::string_view text);

} // namespace quarnel::agent
