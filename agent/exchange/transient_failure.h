// agent/exchange/transient_failure.h: whether the failure of a broken stream is a passing
// one (a busy provider, a dropped connection, a failed gateway) that a continuation may resume,
// rather than a quota, billing or policy refusal; a pure text test, any thread.
#pragma once

#include "agent/turn_records.h"
#include "ai/stream/wire_dialect.h"

#include <string_view>

namespace quarnel::agent {

// The failure text as the exchange writes it (it may begin with the provider's answer status).
// True: resume the broken answer.
bool stream_failure_is_transient(std::string_view text);

inline constexpr std::string_view TEXT_DEVIN_KEY_REFUSED = "key not accepted \u2014 `quarnel login {}`";

// A DevinConnect exchange refused as "unauthenticated" on a devin account that is not the
// environment's key gets the sign-in command after its message; every other error passes as it is.
TurnError devin_sign_in_hint_add(ai::WireDialect dialect, std::string_view account_name, TurnError error);

} // namespace quarnel::agent
