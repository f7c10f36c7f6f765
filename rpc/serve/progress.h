// rpc/serve/progress.h: the `session.progress` notifications of a running turn: each event of the
// agent loop becomes at most one notification whose params begin with `kind`; the sink writes them
// through the output stream and keeps the first write error. Sinks are called on the agent loop's
// threads; a sink serialises its own calls.
#pragma once

#include "agent/progress.h"
#include "agent/turn_records.h"
#include "ai/usage.h"
#include "json/writer.h"
#include "rpc/serve/streams.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace quarnel::rpc {

// Fills the writer (emptied first) with the notification line of the event; false when the event
// has no notification.
bool rpc_progress_event_write(json::JsonWriter& writer, const agent::TurnEvent& event);
// The same for a tool's progress event.
bool rpc_progress_item_write(json::JsonWriter& writer, const agent::ProgressEvent& event);
// `{"kind":"note","text":S}` as a notification line.
void rpc_note_write(json::JsonWriter& writer, std::string_view text);
// `{"kind":"goal",...}` as a notification line, the members after `kind` written by `fill`.
void rpc_goal_event_write(json::JsonWriter& writer, const std::function<void(json::JsonWriter&)>& fill);
// The usage object: input, output, cache_read, cache_write, then web_search_requests, cost and
// cost_partial only when set.
void rpc_usage_write(json::JsonWriter& writer, const ai::Usage& usage);

// Writes notifications through the output until a write fails, then drops every later event; the
// caller looks at `failure()` when the turn is over.
class RpcProgressSink final : public agent::TurnListener {
public:
    explicit RpcProgressSink(std::shared_ptr<RpcOutput> output) : m_output(std::move(output)) {}
    void on_event(const agent::TurnEvent& event) override;
    // A note, under the same rule.
    void note(std::string_view text);
    // A notification filled by the caller, under the same rule.
    void write_line(const std::function<void(json::JsonWriter&)>& fill);
    std::optional<Error> failure() const;

private:
    void send_locked();

    std::shared_ptr<RpcOutput> m_output;
    mutable std::mutex m_lock;
    json::JsonWriter m_writer;
    std::optional<Error> m_failure;
};

} // namespace quarnel::rpc
