// session/worker/context_gauge.cpp: the `/context` text.
#include "session/worker/context_gauge.h"

#include <algorithm>
#include <limits>

#include "state/lang/lang.h"
#include "text/number_format.h"
#include "text/utf8.h"

namespace quarnel::session {

namespace {

__extension__ using Wide = unsigned __int128;

constexpr uint64_t LABEL_CELLS = 22;
constexpr uint64_t GAUGE_CELLS = 40;
constexpr uint64_t PART_BAR_CELLS = 16;
constexpr std::string_view WINDOW_UNKNOWN = "; the model's window is not known \u2014 `/context window 200k` names it";
constexpr std::string_view NOT_FOLDED = "not folded by itself: `/context compact 80` switches it on";
constexpr std::string_view COMMANDS =
    "`/context compact N|off` \u2014 when to fold \u00B7 `/context keep N|off` \u2014 how much stays verbatim \u00B7 "
    "`/context window N|auto` \u2014 the window \u00B7 `/context clear N|off` \u2014 when old tool results are cleared";

uint64_t saturate(Wide value)
{
    return value > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : uint64_t(value);
}

uint64_t add_saturating(uint64_t a, uint64_t b) { return saturate(Wide(a) + b); }

std::string compact(uint64_t n)
{
    std::string out;
    text::push_count_compact(n, out);
    return out;
}

// Part names are Latin or Cyrillic words, one cell per character.
void pad_right(std::string& out, std::string_view text, uint64_t cells)
{
    out += text;
    for (uint64_t used = text::utf8_char_count(text); used < cells; ++used)
        out += ' ';
}

void pad_left(std::string& out, std::string_view text, uint64_t cells)
{
    for (uint64_t used = text::utf8_char_count(text); used < cells; ++used)
        out += ' ';
    out += text;
}

std::string share_line(uint64_t share, uint64_t window)
{
    return "folded into a summary before the next message at " + std::to_string(share) + "% (" +
           compact(saturate(Wide(window) * share / 100)) + ")";
}

std::string fixed_line(uint64_t tokens)
{
    return "folded into a summary before the next message at " + std::to_string(tokens) + " tokens";
}

} // namespace

void gauge_bar(std::string& out, uint64_t value, uint64_t total, uint64_t width)
{
    uint64_t filled = 0;
    if (total != 0)
        filled = uint64_t((Wide(total) + Wide(2) * width * std::min(value, total)) / (Wide(2) * total));
    for (uint64_t i = 0; i < width; ++i)
        out += i < filled ? "\u2501" : "\u2500";
}

void count_cell(std::string& out, uint64_t count)
{
    pad_left(out, compact(count), 7);
}

std::string fold_point_text(const ContextWindowState& window)
{
    const uint64_t point = window.fold_point;
    if ((point & FOLD_POINT_FIXED) != 0) {
        const uint64_t tokens = point & ~FOLD_POINT_FIXED;
        return tokens != 0 ? fixed_line(tokens) : std::string(NOT_FOLDED);
    }
    const uint64_t share = point & 0xFF;
    const uint64_t ceiling = point >> 8;
    const bool window_known = window.known && window.window != 0;
    if (ceiling != 0) {
        const Wide of_window = Wide(window.window) * share;
        if (share == 0 || !window_known || of_window > std::numeric_limits<uint64_t>::max() ||
            Wide(ceiling) * 100 < of_window)
            return fixed_line(ceiling);
        return share_line(share, window.window);
    }
    if (share == 0)
        return std::string(NOT_FOLDED);
    if (!window.known)
        return "folded at " + std::to_string(share) + "% of the window, once the window is known";
    return share_line(share, window.window);
}

std::string context_gauge_text(const std::vector<ContextPart>& parts, const ContextWindowState& window,
                               const ServerClearing& clearing)
{
    const bool counted = window.counted != 0;
    const bool cleared = clearing.active && clearing.cleared_tokens != 0;
    std::vector<uint64_t> tokens =
        agent::context_tokens_apportion(parts, counted,
                                        cleared ? add_saturating(window.counted, clearing.cleared_tokens) : window.counted);
    if (counted && cleared)
        for (size_t i = 0; i < parts.size(); ++i)
            if (parts[i].label == "tool results")
                tokens[i] = tokens[i] > clearing.cleared_tokens ? tokens[i] - clearing.cleared_tokens : 0;
    uint64_t sum = 0;
    for (const uint64_t part : tokens)
        sum = add_saturating(sum, part);

    const bool window_sized = window.known && window.window != 0;
    const uint64_t percent = window_sized ? saturate(Wide(window.counted) * 100 / window.window) : 0;
    std::string out = "the context: ";
    if (counted) {
        out += compact(window.counted);
        if (window_sized) {
            out += " of " + compact(window.window) + " tokens \u2014 " + std::to_string(percent) + "%";
        } else {
            out += " tokens";
            if (!window.known)
                out += WINDOW_UNKNOWN;
        }
    } else {
        out += "\u2248" + compact(sum);
        if (window.known)
            out += " of " + compact(window.window);
        out += " tokens by size \u2014 the provider has not counted it since the start or the last fold";
        if (!window.known)
            out += WINDOW_UNKNOWN;
    }
    if (counted && window_sized) {
        out += "\n  ";
        gauge_bar(out, std::min<uint64_t>(percent, 100), 100, GAUGE_CELLS);
        out += " " + std::to_string(percent) + "%";
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string label(state::translate_ui_text(parts[i].label));
        if (parts[i].count != 0)
            label += " (" + std::to_string(parts[i].count) + ")";
        out += "\n  ";
        pad_right(out, label, LABEL_CELLS);
        out += ' ';
        count_cell(out, tokens[i]);
        out += ' ';
        if (sum == 0)
            for (uint64_t cell = 0; cell < PART_BAR_CELLS; ++cell)
                out += "\u2500";
        else
            gauge_bar(out, tokens[i], sum, PART_BAR_CELLS);
        out += ' ';
        pad_left(out, std::to_string(sum == 0 ? 0 : uint64_t(Wide(tokens[i]) * 100 / sum)), 3);
        out += '%';
    }
    if (counted && window.known) {
        out += "\n  ";
        pad_right(out, "free", LABEL_CELLS);
        out += ' ';
        count_cell(out, window.window > window.counted ? window.window - window.counted : 0);
    }
    out += "\n" + fold_point_text(window);
    if (clearing.active) {
        out += "\nAnthropic's server clears old tool results past " + compact(clearing.threshold);
        if (clearing.cleared_count != 0)
            out += " tokens: the last request went without " + std::to_string(clearing.cleared_count) +
                   " of them, \u2248" + compact(clearing.cleared_tokens);
        else
            out += " tokens: none so far";
    }
    if (counted)
        out += "\nthe whole is the provider's count of the last request and its answer; the split between the parts "
               "is by their size (\u2248)";
    out += "\n";
    out += state::translate_ui_text(COMMANDS);
    return out;
}

} // namespace quarnel::session
