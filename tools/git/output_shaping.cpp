/*
 * Keeps command output within a count of lines or a budget of bytes, and wraps repository text in
 * a note tag for the model.
 */
#include "tools/git/output_shaping.h"

#include "text/lines.h"
#include "text/utf8.h"

namespace quarnel::tools::git {

std::string tail_lines(std::string_view text)
{
    const std::vector<std::string_view> lines = text::split_lines_trim_cr(text);
    std::string out;
    size_t first = 0;
    if (lines.size() > TAIL_LINES) {
        first = lines.size() - TAIL_LINES;
        out = "… " + std::to_string(first) + " lines before these\n";
    }
    for (size_t i = first; i < lines.size(); ++i) {
        out += lines[i];
        out += '\n';
    }
    return out;
}

void diff_text_append(std::string_view bytes, std::string& out, size_t start)
{
    // An `out` shorter than `start` counts as nothing used; a plain subtraction would wrap around.
    const size_t used = out.size() > start ? out.size() - start : 0;
    if (used >= DIFF_BUDGET || bytes.empty())
        return;
    const std::string decoded = text::utf8_lossy(bytes);
    // Measured on the decoded text, whose length can differ from that of `bytes`.
    const size_t room = DIFF_BUDGET - used;
    if (decoded.size() <= room) {
        out += decoded;
        return;
    }
    size_t cut = text::utf8_floor_boundary(decoded, room);
    const size_t newline = std::string_view(decoded).substr(0, cut).rfind('\n');
    if (newline != std::string_view::npos)
        cut = newline + 1;
    out.append(decoded, 0, cut);
    // This line comes on top of the budget.
    out += "… " + std::to_string(decoded.size() - cut) + " more bytes of the diff cut\n";
}

std::string git_note_wrap(std::string_view bytes)
{
    return "<note from=\"quarnel\" about=\"git\">" + text::utf8_lossy(bytes) + "\n</note>";
}

} // namespace quarnel::tools::git
