/*
 * Cuts text to a byte budget, where 0 means no cap, and adds a note about the cut. Room for the
 * note is set aside first, then the cut moves back to a line end if asked and one is near, and
 * last to a UTF-8 boundary. The spilling variant writes the whole text out before cutting, because
 * its note is made from the spill file.
 */
#include "tools/files/output_caps.h"

#include "text/utf8.h"
#include "tools/shell/output_capture.h"
#include "tools/spill_file.h"

#include <algorithm>

namespace quarnel::tools {

namespace {

// The last line feed before `cut`, when it lies in the second half.
std::optional<size_t> line_end_before(std::string_view text, size_t cut)
{
    if (cut == 0)
        return std::nullopt;
    // With cut 10, a line feed at 5 is taken and one at 4 refused, so going back to a line end
    // gives up about half the room at most.
    size_t p = text.rfind('\n', cut - 1);
    if (p == std::string_view::npos || p < cut / 2)
        return std::nullopt;
    return p;
}

} // namespace

std::string text_cut_with_note(std::string_view text, uint64_t budget, std::string_view note, bool at_line_end)
{
    const uint64_t t = text.size(), n = note.size();
    std::string out;
    if (budget == 0 || t + n <= budget) {
        out.reserve(t + n);
        out.append(text).append(note);
        return out;
    }
    size_t cut;
    if (n >= budget) {
        cut = size_t(std::min(t, budget));
    } else {
        // Budget 100 and a note of 30 bytes leave 70 for the text. A note with its own leading
        // line feed replaces the one found; otherwise that one is kept, so the note starts a new
        // line.
        cut = size_t(std::min(t, budget - n));
        if (at_line_end)
            if (auto p = line_end_before(text, cut))
                cut = note.starts_with('\n') ? *p : *p + 1;
    }
    cut = text::utf8_floor_boundary(text, cut);
    out.reserve(cut + n);
    out.append(text.substr(0, cut)).append(note);
    return out;
}

std::string tool_output_cap(std::string_view text, uint64_t budget, std::string_view hint)
{
    const uint64_t t = text.size();
    if (budget == 0 || t <= budget)
        return std::string(text);
    const std::string kb = std::to_string((budget + 1023) / 1024);
    // Sized with the full length as the omitted count, which has at least as many digits as the
    // real count, so the final note cannot outgrow the room kept for it.
    const std::string long_note =
        "\n… output truncated at " + kb + " KB (" + std::to_string(t) + " more bytes omitted): " + std::string(hint) + "\n";
    if (long_note.size() >= budget)
        return std::string(text.substr(0, text::utf8_floor_boundary(text, size_t(budget))));
    size_t cut = size_t(budget - long_note.size());
    if (auto p = line_end_before(text, cut))
        cut = *p + 1;
    cut = text::utf8_floor_boundary(text, cut);
    const uint64_t omitted = t > cut ? t - cut : 0;
    std::string out(text.substr(0, cut));
    if (!out.empty() && !out.ends_with('\n'))
        out += '\n';
    out += "… output truncated at " + kb + " KB (" + std::to_string(omitted) + " more bytes omitted): " +
           std::string(hint) + "\n";
    return out;
}

std::string output_cap_spill(std::string_view text, uint64_t budget, std::string_view label)
{
    if (budget == 0 || text.size() <= budget)
        return std::string(text);
    std::string note;
    if (auto spill = spill_open_file(label)) {
        spill_write_capped(*spill, text);
        note = format_truncation_note(*spill);
    } else {
        // Without a spill file the text is still cut, and the note says that the rest was not
        // kept.
        note = "\n[" + std::string(label) + " output truncated; spill could not be created]";
    }
    return text_cut_with_note(text, budget, note, false);
}

} // namespace quarnel::tools
