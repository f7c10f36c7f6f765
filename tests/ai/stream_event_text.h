// tests/ai/stream_event_text.h: stream events written as one line each, so decoder tests compare
// whole event sequences exactly.
#pragma once

#include "ai/stream_event.h"

#include <string>
#include <vector>

namespace quarnel::ai::test {

// "BlockStart ToolUse 2 [id] [name]", "TextDelta 1 [raw text]", "MessageDelta tool_use in=5",
// "StreamError [type] [message]"; texts as their raw JSON bytes.
std::string stream_event_text(const StreamEvent& event);

// A sink appending the lines of the events it receives.
struct EventLines {
    std::vector<std::string> lines;
    void operator()(const StreamEvent& event) { lines.push_back(stream_event_text(event)); }
};

} // namespace quarnel::ai::test
