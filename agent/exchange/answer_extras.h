// agent/exchange/answer_extras.h: what a finished answer carries besides its content: the
// follow-up list the model wrote at its end and the failure its stream reported; pure functions,
// any thread.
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

// The follow-up prompts that end the answer's last text block: the tagged follow-ups block, else
// a bare array on its last line. None when the answer ends with neither, or the list does not
// read as 3 to 8 prompts.
std::optional<std::vector<std::string>> follow_ups_result_parse(const std::vector<ai::ContentBlock>& content);

// The answer's record of an error its stream reported (code and message kept as they came).
StreamFailure stream_failure_classify(std::string_view code, std::string_view message, ai::WireDialect dialect,
                                      std::string_view provider);

} // namespace quarnel::agent
