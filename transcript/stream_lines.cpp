// transcript/stream_lines.cpp: the transcript lines are the app's `transcript` vector; a pushed
// line marks the transcript as started and ends the last notice's merge window.
#include "transcript/stream_lines.h"

#include <algorithm>

#include "render/text_fit.h"

namespace quarnel::transcript {

std::string styled_line(const app::Theme& theme, uint8_t style, std::string_view text)
{
    const std::string& prefix = theme.styles[style < theme.styles.size() ? style : 0];
    std::string line;
    line.reserve(prefix.size() + text.size() + theme.reset.size());
    line += prefix;
    line += text;
    line += theme.reset;
    return line;
}

void transcript_push_line(app::AppState& state, std::string line)
{
    state.transcript.push_back(std::move(line));
    state.transcript_started = true;
    state.tail_is_turn_block = false;
}

void transcript_push_blank(app::AppState& state)
{
    if (!state.transcript.empty() && state.transcript.back().empty())
        return;
    transcript_push_line(state, std::string());
}

void push_within(std::string& line, std::string_view text, uint64_t& free)
{
    free -= std::min(free, render::push_text_ellipsized(line, text, free));
}

uint64_t transcript_width(const app::AppState& state)
{
    const uint64_t width = state.content_width != 0 ? state.content_width : state.term_cols;
    return std::max<uint64_t>(8, width);
}

} // namespace quarnel::transcript
