// transcript/answer_finish.cpp: only complete lines are rendered while the answer streams, so a
// text delta costs one append and a search for a line feed in the new piece.
#include "transcript/answer_finish.h"

#include "app/notices.h"
#include "render/transcript_log.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "transcript/stream_lines.h"
#include "transcript/thinking_lines.h"

namespace quarnel::transcript {

namespace {

constexpr uint8_t STYLE_ANSWER = 0;

void render_plain_line(app::AppState& state, std::string_view line)
{
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    std::string styled = state.theme.styles[STYLE_ANSWER];
    text::push_sanitized_text(line, styled);
    styled += state.theme.reset;
    state.stream.markdown_lines.push_back(std::move(styled));
}

} // namespace

void live_markdown_feed(app::AppState& state, std::string_view text)
{
    app::StreamState& stream = state.stream;
    size_t begin = 0;
    for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', begin)) {
        if (stream.markdown_pending.empty()) {
            render_plain_line(state, text.substr(begin, end - begin));
        } else {
            stream.markdown_pending.append(text.substr(begin, end - begin));
            render_plain_line(state, stream.markdown_pending);
            stream.markdown_pending.clear();
        }
        begin = end + 1;
    }
    stream.markdown_pending.append(text.substr(begin));
}

bool live_markdown_has_pending(const app::AppState& state)
{
    return !state.stream.markdown_pending.empty();
}

void live_markdown_finish(app::AppState& state)
{
    app::StreamState& stream = state.stream;
    if (!stream.markdown_pending.empty()) {
        std::string pending = std::move(stream.markdown_pending);
        stream.markdown_pending.clear();
        render_plain_line(state, pending);
    }
    // A rendered answer ends without trailing blank lines.
    while (!stream.markdown_lines.empty() &&
           stream.markdown_lines.back() == state.theme.styles[STYLE_ANSWER] + state.theme.reset)
        stream.markdown_lines.pop_back();
}

void markdown_lines_flush(app::AppState& state)
{
    app::StreamState& stream = state.stream;
    if (stream.markdown_lines.empty())
        return;
    if (!stream.answer_block_open) {
        transcript_push_blank(state);
        stream.answer_block_open = true;
    }
    for (std::string& line : stream.markdown_lines)
        transcript_push_line(state, std::move(line));
    stream.markdown_lines.clear();
    state.tail_is_turn_block = true;
}

void answer_text_finish(app::AppState& state)
{
    app::StreamState& stream = state.stream;
    std::string& answer = state.live_answer;
    if (!text::trim_unicode_white_space(answer).empty()) {
        stream.answer_has_text = true;
        stream.last_answer = answer;
    }
    render::output_log_push(state.output_log, render::TranscriptItemKind::Answer, answer);
    answer.clear();
    stream.answer_block_open = false;
    app::app_release_held_notices(state);
}

void live_answer_close(app::AppState& state)
{
    thinking_flush_lines(state);
    live_markdown_finish(state);
    markdown_lines_flush(state);
    answer_text_finish(state);
}

} // namespace quarnel::transcript
