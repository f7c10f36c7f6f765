// transcript/window_title.cpp: the window title's parts, each stripped of control characters.
#include "transcript/window_title.h"
#include "app/app_state.h"

#include "app/frame_state.h"
#include "render/text_fit.h"
#include "render/theme/theme.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"

namespace quarnel::transcript {

namespace {

// The text without unsafe code points, at most `max_chars` characters of it.
void push_title_part(std::string& out, std::string_view text, size_t max_chars)
{
    // Cleaning comes before counting, so removed code points do not use up max_chars.
    const std::string clean = text::text_without_unsafe(text);
    size_t pos = 0;
    // Each step moves pos by a whole character's byte length, so the cut never falls inside a
    // UTF-8 sequence.
    for (size_t chars = 0; pos < clean.size() && chars < max_chars; ++chars)
        pos += text::utf8_decode_at(clean, pos).length;
    out.append(clean, 0, pos);
}

// The last component of a directory text, trailing separators ignored.
std::string_view directory_name(std::string_view dir)
{
    // The size test keeps a lone "/" whole. "/srv/app//" shrinks to "/srv/app" and gives "app";
    // "/" gives an empty name, which session_title_text replaces with its fallback.
    while (dir.size() > 1 && dir.back() == '/')
        dir.remove_suffix(1);
    const size_t slash = dir.rfind('/');
    return slash == std::string_view::npos ? dir : dir.substr(slash + 1);
}

} // namespace

// The view points into the log item's own text, so use it before the log changes.
std::string_view output_log_first_prompt_line(const render::TranscriptLog& log)
{
    for (const render::TranscriptItem& item : log.items) {
        if (item.kind != render::TranscriptItemKind::Prompt)
            continue;
        std::string_view line = item.text;
        // Without a line feed, find returns npos and the whole text is kept. The first prompt ends
        // the search even if its first line is empty.
        line = line.substr(0, line.find('\n'));
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        return line;
    }
    return {};
}

std::string session_title_text(const app::AppState& state)
{
    std::string out;
    const std::string_view title =
        state.session_title.empty() ? output_log_first_prompt_line(state.output_log) : std::string_view(state.session_title);
    push_title_part(out, title, WINDOW_TITLE_MAX_CHARS);
    out += " \xC2\xB7 ";
    const std::string_view dir = directory_name(state.frame->working_dir);
    // Comparing lengths after the push catches a missing directory name as well as one made up
    // only of stripped characters.
    const size_t before = out.size();
    push_title_part(out, dir, SIZE_MAX);
    if (out.size() == before)
        out += "quarnel ";
    return out;
}

std::string window_title_build(const app::AppState& state)
{
    std::string out = state.turn_running != 0 ? "\xE2\x97\x8F " : "  ";
    out += session_title_text(state);
    return out;
}

std::string header_line_build(const app::AppState& state, uint64_t width)
{
    std::string out(state.theme.styles[size_t(render::ThemeRole::Heading)]);
    const uint64_t used = render::push_text_ellipsized(out, session_title_text(state), width);
    // With width 80 and 30 cells used, the space takes one cell and the loop adds 49 rule marks,
    // 80 in all.
    if (used + 2 <= width) {
        out.push_back(' ');
        for (uint64_t i = used + 1; i < width; ++i)
            out += "\xe2\x94\x80";
    }
    out += state.theme.reset;
    return out;
}

} // namespace quarnel::transcript
