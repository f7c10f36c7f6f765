// agent/exchange/answer_extras.h: what a finished answer carries besides its content: the failure
// its stream reported; pure, any thread.
#pragma once

#include "ai/stream/wire_dialect.h"
#include "ai/content_block.h"
#include "agent/turn_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The answer's record of an error its stream reported (code and message kept as they came).
StreamFailure stream_failure_classify(std::string_view code, std::string_view message, ai::WireDialect dialect,
                                      std::string_view provider);

} // namespace quarnel::agent
