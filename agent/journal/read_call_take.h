// agent/journal/read_call_take.h: picks a child task's `read` call out of a progress event, so
// that the journal can keep started reads pending and write one record per finished read.
#pragma once

#include "agent/progress.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quarnel::agent {

struct JournalReadCall {
    std::optional<std::string> args; // the call's arguments; none in the result form
    std::string task;                // the child task's id ("" when it has none)
    std::string id;                  // the call's id
    uint64_t bytes = 0;              // the result's size; 0 in the start form
    bool operator==(const JournalReadCall&) const = default;
};

// A child task's event (ProgressNested) that starts or finishes a `read` call with an id gives
// the call; any other event gives none. A start without arguments counts as "{}".
std::optional<JournalReadCall> journal_read_call_take(const ProgressEvent& event);

} // namespace quarnel::agent
