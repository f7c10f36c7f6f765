/*
 * Turns a nested progress event into a started or finished `read` call by unwrapping one level and
 * trying the start form first.
 */
#include "agent/journal/read_call_take.h"

namespace quarnel::agent {

std::optional<JournalReadCall> journal_read_call_take(const ProgressEvent& event)
{
    const auto* nested = event.as<ProgressNested>();
    if (!nested || !nested->inner)
        return std::nullopt;
    const ProgressEvent& inner = *nested->inner;
    if (const auto* start = inner.as<ProgressToolStart>(); start && start->name == "read" && start->id)
        return JournalReadCall{start->args.value_or("{}"), nested->id.value_or(""), *start->id, 0};
    if (const auto* done = inner.as<ProgressToolDone>(); done && done->name == "read" && done->id)
        return JournalReadCall{std::nullopt, nested->id.value_or(""), *done->id, done->bytes};
    return std::nullopt;
}

} // namespace quarnel::agent
