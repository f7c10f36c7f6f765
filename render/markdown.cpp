// render/markdown.cpp: the stream side of the markdown renderer: cutting lines, gathering
// tables, fences, finishing and the preview.

#include "render/markdown.h"

#include "render/pipe_table.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"

namespace quarnel::render {
namespace {

// Turns streamed markdown fragments into finished terminal lines. Feeding appends bytes to
// `pending` and cuts at each line feed; a cut line either joins `table_rows` or is rendered into
// `lines` by the fence, code or ordinary path, with `in_fence` deciding how it is read. A gathered
// table has to be flushed before the next line is rendered, or it would land after the text that
// follows it. The preview draws `pending` from copies of the carried state, so it can be redone
// between feeds without altering how later lines look.
constexpr size_t LINE_RESERVE = 256;

bool is_table_row(std::string_view line)
{
    // A second bar is required after the leading one: "  | a | b" passes, "| a" does not and stays
    // an ordinary line.
    const std::string_view trimmed = text::trim_unicode_white_space(line);
    return trimmed.size() >= 2 && trimmed[0] == '|' && trimmed.find('|', 1) != std::string_view::npos;
}

void render_fence_line(MarkdownRenderer& renderer, std::string_view line, std::string& out)
{
    // Toggled before anything is drawn, so the branch below tests the new state: true means this
    // line opened the fence. "```cpp" draws "╭─ cpp ───", and the closing line draws "╰───".
    renderer.in_fence = !renderer.in_fence;
    out += renderer.theme.dim;
    if (renderer.in_fence) {
        std::string_view word = text::trim_unicode_white_space(line);
        while (word.starts_with('`'))
            word.remove_prefix(1);
        word = text::trim_unicode_white_space(word);
        out += "\u256D";
        if (!word.empty()) {
            out += "\u2500 ";
            text::push_sanitized_text(word, out);
            out += ' ';
        }
        out += "\u2500\u2500\u2500";
        renderer.code_language = highlight_language_for_word(word);
    } else {
        out += "\u2570\u2500\u2500\u2500";
        renderer.code_language = nullptr;
    }
    out += renderer.theme.reset;
    // Highlighting restarts at both ends of a fence, so a construct left open in one block cannot
    // colour the next.
    renderer.code_state.mode = HIGHLIGHT_PLAIN;
    renderer.callout = CalloutState::None;
}

std::string_view without_one_cr(std::string_view line)
{
    // Drops the CR of a CRLF ending and no more: "a\r\r" keeps its first CR.
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

} // namespace

MarkdownRenderer markdown_renderer_new(StyleRoles roles, uint64_t width)
{
    MarkdownRenderer renderer;
    renderer.theme = std::move(roles);
    renderer.width = width;
    renderer.pending.reserve(LINE_RESERVE);
    renderer.preview.reserve(LINE_RESERVE);
    return renderer;
}

void markdown_feed(MarkdownRenderer& renderer, std::string_view text)
{
    while (!text.empty()) {
        const size_t feed = text.find('\n');
        if (feed == std::string_view::npos) {
            renderer.pending.append(text);
            break;
        }
        // With "ab" pending and "c\nd" fed, "abc" is taken as a line and "d" stays pending for the
        // next fragment.
        renderer.pending.append(text.substr(0, feed));
        markdown_take_line(renderer);
        text.remove_prefix(feed + 1);
    }
    renderer.preview_stale = true;
}

void markdown_take_line(MarkdownRenderer& renderer)
{
    // `line` is a view into `source`, so the bytes move to a local that outlives the rendering
    // while `pending` is emptied for the next line.
    std::string source = std::move(renderer.pending);
    renderer.pending.clear();
    renderer.pending.reserve(LINE_RESERVE);
    const std::string_view line = without_one_cr(source);

    if (!renderer.in_fence && is_table_row(line)) {
        renderer.callout = CalloutState::None;
        renderer.table_rows.emplace_back(line);
        return;
    }
    markdown_flush(renderer);

    std::string out;
    out.reserve(LINE_RESERVE);
    if (text::trim_unicode_white_space_start(line).starts_with("```"))
        render_fence_line(renderer, line, out);
    else if (renderer.in_fence)
        markdown_render_code_line(line, renderer.code_language, renderer.code_state, renderer.theme, out);
    else
        markdown_render_line(line, renderer.callout, renderer.theme, renderer.width, out);
    // The line is kept for the rest of the session: no spare room of the reserve stays with it.
    out.shrink_to_fit();
    renderer.lines.push_back(std::move(out));
}

void markdown_flush(MarkdownRenderer& renderer)
{
    if (renderer.table_rows.empty())
        return;
    renderer.callout = CalloutState::None;
    const std::vector<std::string> rows = std::move(renderer.table_rows);
    renderer.table_rows.clear();
    // Marks where this table's output starts, so the trimming loop covers rows from either path
    // and leaves earlier lines alone.
    const size_t first = renderer.lines.size();
    if (!table_render(rows, renderer.theme, renderer.width, renderer.lines)) {
        // No separator row: the rows are ordinary lines.
        for (const std::string& row : rows) {
            std::string out;
            markdown_render_line(row, renderer.callout, renderer.theme, renderer.width, out);
            renderer.lines.push_back(std::move(out));
        }
    }
    // Kept for the rest of the session, as every finished line: without the room they grew into.
    for (size_t i = first; i < renderer.lines.size(); ++i)
        renderer.lines[i].shrink_to_fit();
}

void markdown_finish(MarkdownRenderer& renderer)
{
    if (!renderer.pending.empty())
        markdown_take_line(renderer);
    // Must follow the taking of the partial line, which may itself be a table row that was only
    // gathered.
    markdown_flush(renderer);
    renderer.in_fence = false;
    renderer.code_state.mode = HIGHLIGHT_PLAIN;
    renderer.code_language = nullptr;
    renderer.preview.clear();
    renderer.preview_stale = false;
    renderer.callout = CalloutState::None;
}

void markdown_refresh_preview(MarkdownRenderer& renderer)
{
    if (!renderer.preview_stale)
        return;
    renderer.preview_stale = false;
    renderer.preview.clear();
    // Rendering advances both of these; working on copies leaves the real state for the moment the
    // line is complete.
    HighlightState state = renderer.code_state;
    CalloutState callout = renderer.callout;
    // A CR whose LF has not arrived yet would flash as "^M".
    const std::string_view line = without_one_cr(renderer.pending);
    if (renderer.in_fence)
        markdown_render_code_line(line, renderer.code_language, state, renderer.theme, renderer.preview);
    else
        markdown_render_line(line, callout, renderer.theme, renderer.width, renderer.preview);
}

} // namespace quarnel::render
