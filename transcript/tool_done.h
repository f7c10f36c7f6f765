// transcript/tool_done.h: a tool call's completion: the call's record taken out of
// the calls in flight and its outcome drawn: the head line with state, summary and meta text, the
// error, a refusal's explanation, the permission note, a preview of the output, and the diff of an
// edit (with its `Diff` output-log item). UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/fwd.h"
#include "app/stream_state.h"

namespace quarnel::transcript {

struct ToolDone {
    std::string_view id;
    std::string_view name;
    bool is_error = false;
    std::string_view reason;
    std::string_view detail;
    uint32_t lines = 0;
    std::string_view output;
    std::optional<uint64_t> cost;
    bool cost_partial = false;
};

// The meta text of a completion: line count of a read, the call's duration, its cost.
std::string tool_call_meta(const app::AppState& state, const ToolDone& done, const app::PendingToolCall* record);

void tool_call_done_render(app::AppState& state, const ToolDone& done);

} // namespace quarnel::transcript
