// turn/worker_closures.h: the small callables the batch hands to the code that does the work:
// the body of a parallel call's thread, and the checks that ask whether the turn or one call was
// stopped. They borrow what they read; any thread.
#pragma once

#include "ai/http/deadline.h"
#include "turn/batch_slot.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::turn {

inline constexpr std::string_view TEXT_THREAD_PANICKED = "the tool failed: its thread panicked";

// Runs one call through the dispatcher; whatever the call throws becomes the panicked text.
tools::ToolOutcome parallel_call_body(CallRunner& runner, const ToolCall& call) noexcept;

// Whether the person stopped the subagent call with this id: the crew's own stopped-call set,
// which locks only for the look-up (none: no call is stopped but by the turn).
using CallStoppedLookup = std::function<bool(std::string_view call_id)>;

// True for every index once the turn is stopped; otherwise whether call `index` was stopped.
std::function<bool(size_t index)> call_stop_check(ai::http::SharedFlag stop, CallStoppedLookup stopped,
                                                  std::vector<std::string> ids);
// Whether the turn is stopped (never without a flag).
std::function<bool()> turn_stopped_check(ai::http::SharedFlag stop);

// What a subagent runner calls with each event of the run behind call `index`: the event goes to
// the sink as a nested event of that call's id; an index beyond the calls is dropped. Any thread:
// the sink is called under the forwarder's own lock, one event at a time.
using NestedEventForwarder = std::function<void(size_t index, agent::ProgressEvent event)>;
NestedEventForwarder nested_event_forwarder(std::vector<std::string> ids, BatchSink sink);

} // namespace quarnel::turn
