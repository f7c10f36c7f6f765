// render/markdown.h: the streaming markdown renderer: model text fed in fragments, finished
// terminal lines out, one per source line, plus a preview of the incomplete line. A renderer
// belongs to one thread (the UI thread for the transcript) and takes no locks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "render/code_highlight.h"
#include "render/style_roles.h"

namespace quarnel::render {

// How the next quote line is drawn: inside a recap or context callout, or plainly.
enum class CalloutState : uint8_t { Recap = 0, Context = 1, None = 2 };

// A plain record with free functions over it. Lines are never wrapped here (the owner wraps
// them to the screen); only rules and tables use `width`.
struct MarkdownRenderer {
    // The theme's sequences, copied when the renderer is made.
    StyleRoles theme;
    // The bytes received since the last line feed.
    std::string pending;
    // Finished lines, in order; the owner drains them after each feed and after finishing.
    std::vector<std::string> lines;
    // The source rows of a pipe table being gathered.
    std::vector<std::string> table_rows;
    // The rendering of `pending`, redone by markdown_refresh_preview.
    std::string preview;
    // The open fence's language, when the highlighter knows it.
    const HighlightLanguage* code_language = nullptr;
    // Terminal columns that rules and tables may use; the owner sets it again on a resize.
    uint64_t width = 0;
    HighlightState code_state;
    bool in_fence = false;
    CalloutState callout = CalloutState::None;
    // Set by every feed, cleared when the preview is rendered again.
    bool preview_stale = false;
};

// A new renderer with an empty stream. `width`: the transcript's column count (never below 8)
// for the live answer, that less 2 for a framed message.
MarkdownRenderer markdown_renderer_new(StyleRoles roles, uint64_t width);

// Appends streamed text; every completed line is rendered into `lines` at once.
void markdown_feed(MarkdownRenderer& renderer, std::string_view text);
// Renders `pending` as one complete line and empties it; forces out a partial last line.
void markdown_take_line(MarkdownRenderer& renderer);
// Renders a gathered table, if any, into `lines`.
void markdown_flush(MarkdownRenderer& renderer);
// Ends the stream: the last partial line and any gathered table are rendered, fence and
// callout state reset, the preview emptied. Called when an answer is complete, when a tool call
// interrupts the answer text, and after a finished text and one line feed were fed.
void markdown_finish(MarkdownRenderer& renderer);
// When stale, renders `pending` into `preview` without advancing the renderer's state. The
// frame builder calls it before drawing the live answer.
void markdown_refresh_preview(MarkdownRenderer& renderer);

// How the continuation rows of a rendered line open when the line is wider than the screen: under
// a list item's text, or with the bars of a code line or a quote again, in their style. An empty
// prefix for every other line.
struct LineHang {
    std::string prefix;
    uint64_t width = 0;
};
LineHang markdown_line_hang(std::string_view line, const StyleRoles& roles);
// The screen rows of a rendered line at `width` cells, broken between words, its continuation rows
// opening as `markdown_line_hang` says. A line that fits is one row.
std::vector<std::string> markdown_line_rows(std::string_view line, const StyleRoles& roles, uint64_t width);

// One source line outside a fence, appended to `out`; reads and updates `callout`.
void markdown_render_line(std::string_view line, CalloutState& callout, const StyleRoles& roles, uint64_t width,
                          std::string& out);
// One line inside a fence: the bar, then the line highlighted when the language is known.
void markdown_render_code_line(std::string_view line, const HighlightLanguage* language, HighlightState& state,
                               const StyleRoles& roles, std::string& out);
// The text of a line inside a recap callout: "✓ Found:" and "→ Next:" labels styled.
void markdown_render_recap_item(std::string_view text, const StyleRoles& roles, std::string& out);

} // namespace quarnel::render
