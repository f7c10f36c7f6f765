// ai/balance/devin_status.h: the Devin and Windsurf user status (the protobuf answer of
// GetUserStatus) read into a `QuotaSnapshot`; pure function, any thread.
#pragma once

#include "ai/balance/balance_report.h"

#include <string_view>

namespace quarnel::ai {

// The plan's name, the "day" and "week" windows, the agent compute units, the overage and the
// "prompt", "flow" and "flex" credits. Never fails: a body that is no user status gives the
// default snapshot, and a malformed field hides itself and the rest of its message.
QuotaSnapshot usage_decode_devin_status(std::string_view body);

} // namespace quarnel::ai
