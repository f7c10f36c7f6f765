// transcript/transcript_lines.cpp: lines land in the state's transcript; the next frame prints them.

#include "transcript/transcript_lines.h"

namespace quarnel::transcript {

void transcript_push_line(app::AppState& state, std::string line)
{
    // A finished line is no longer the turn block that notices may fold into.
    state.tail_is_turn_block = false;
    state.transcript_started = true;
    state.transcript.push_back(std::move(line));
}

void transcript_push_blank(app::AppState& state)
{
    if (!state.transcript.empty() && state.transcript.back().empty())
        return;
    transcript_push_line(state, std::string());
}

} // namespace quarnel::transcript
