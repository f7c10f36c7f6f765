#include "agent/answer_tail.h"

namespace quarnel::agent {

namespace {

void drop(void*, std::string_view) {}

ai::MarkerOutput output_of(AnswerTailReceiver receiver)
{
    if (!receiver.send)
        return {nullptr, drop};
    return {receiver.context, receiver.send};
}

} // namespace

AnswerTailFilter answer_tail_filter_new() { return ai::marker_scan_new(); }

void answer_tail_filter_push(AnswerTailFilter& filter, std::string_view text, AnswerTailReceiver receiver)
{
    ai::turn_markers_parse(filter, text, output_of(receiver));
}

void answer_tail_filter_flush(AnswerTailFilter& filter, AnswerTailReceiver receiver)
{
    if (!filter.pending.empty() && receiver.send)
        receiver.send(receiver.context, filter.pending);
    ai::turn_markers_reset(filter);
}

} // namespace quarnel::agent
