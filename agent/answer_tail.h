// agent/answer_tail.h: the per-block filter that holds back the follow-ups block at the end
// of a streamed answer (and the marker lines after it) while passing every other piece of text on
// at once; one filter per text block, used on the thread that reads the stream.
//
// The stream decoding already scans every text block this way (ai/stream/markers.h); the agent's
// sinks share that one scanner so that the live text and the decoded text agree byte for byte.
#pragma once

#include "ai/stream/markers.h"

#include <string_view>

namespace quarnel::agent {

using AnswerTailFilter = ai::MarkerScan;

// Where the text that may be shown goes; an empty receiver keeps the filter's state only.
struct AnswerTailReceiver {
    void* context = nullptr;
    void (*send)(void* context, std::string_view text) = nullptr;
};

// A filter at the start of a block, its held buffer reserved at the limit.
AnswerTailFilter answer_tail_filter_new();

// Filters one piece of text (cut on character boundaries) and sends on what may be shown.
void answer_tail_filter_push(AnswerTailFilter& filter, std::string_view text, AnswerTailReceiver receiver);

// Ends filtering of the block early: sends everything held, and every later piece passes unchanged.
void answer_tail_filter_flush(AnswerTailFilter& filter, AnswerTailReceiver receiver);

} // namespace quarnel::agent
