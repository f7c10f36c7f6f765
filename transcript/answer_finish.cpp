// transcript/answer_finish.cpp: only complete lines are rendered while the answer streams, so a
// text delta costs one append and a search for a line feed in the new piece; the unfinished line
// is shown by the frame through the renderer's preview.
#include "transcript/answer_finish.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/notices.h"
#include "app/stream_state.h"
#include "console/width.h"
#include "render/markdown.h"
#include "render/style_roles.h"
#include "render/transcript_log.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "transcript/stream_lines.h"
#include "transcript/thinking_lines.h"

namespace quarnel::transcript {

namespace {

constexpr uint64_t MARKDOWN_WIDTH_LEAST = 8;
// The live text keeps its buffer for the next answer up to this size; a longer one gives it back.
constexpr size_t LIVE_ANSWER_KEPT_CAPACITY = 64 * 1024;

// The renderer draws with the theme on screen at the transcript's width; both may have changed
// since the last piece (a palette switch, a resize).
render::MarkdownRenderer& live_markdown(app::AppState& state)
{
    render::MarkdownRenderer& renderer = state.stream->markdown;
    if (!render::style_roles_match(renderer.theme, state.theme))
        renderer.theme = render::style_roles_from_theme(state.theme);
    renderer.width = std::max<uint64_t>(state.content_width, MARKDOWN_WIDTH_LEAST);
    return renderer;
}

} // namespace

void live_markdown_feed(app::AppState& state, std::string_view text)
{
    render::markdown_feed(live_markdown(state), text);
}

bool live_markdown_has_pending(const app::AppState& state)
{
    const render::MarkdownRenderer& renderer = state.stream->markdown;
    return !renderer.pending.empty() || !renderer.table_rows.empty() || renderer.in_fence ||
           renderer.callout != render::CalloutState::None;
}

void live_markdown_finish(app::AppState& state)
{
    render::MarkdownRenderer& renderer = live_markdown(state);
    render::markdown_finish(renderer);
    // A rendered answer ends without trailing blank lines.
    while (!renderer.lines.empty() && text::trim_unicode_white_space(renderer.lines.back()).empty())
        renderer.lines.pop_back();
}

void markdown_lines_flush(app::AppState& state)
{
    app::StreamState& stream = *state.stream;
    std::vector<std::string>& lines = stream.markdown.lines;
    if (lines.empty())
        return;
    if (!stream.answer_block_open) {
        transcript_push_blank(state);
        stream.answer_block_open = true;
    }
    // The transcript holds the answer as the screen shows it: a line wider than the transcript
    // breaks between words, a list item's rows hang under its text and a code line keeps its bar.
    const uint64_t width = transcript_width(state);
    for (std::string& line : lines) {
        if (console::styled_text_width(line) <= width) {
            transcript_push_line(state, std::move(line));
            continue;
        }
        for (std::string& row : render::markdown_line_rows(line, stream.markdown.theme, width))
            transcript_push_line(state, std::move(row));
    }
    lines.clear();
    state.tail_is_turn_block = true;
}

void answer_text_finish(app::AppState& state)
{
    app::StreamState& stream = *state.stream;
    std::string& answer = state.live_answer;
    render::output_log_push(state.output_log, render::TranscriptItemKind::Answer, answer);
    if (!text::trim_unicode_white_space(answer).empty()) {
        stream.answer_has_text = true;
        // The turn's words for its note digest, which takes them: the answer before this one
        // joins them now, this one is read where it is kept for copying.
        if (stream.digest_has_last_answer) {
            if (!stream.digest_answer.empty())
                stream.digest_answer.append("\n\n");
            stream.digest_answer.append(stream.last_answer);
        }
        // Moved, so a long answer is held once, not also in the live text's grown buffer.
        stream.last_answer = std::move(answer);
        stream.digest_has_last_answer = true;
    }
    answer.clear();
    if (answer.capacity() > LIVE_ANSWER_KEPT_CAPACITY)
        std::string().swap(answer);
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
