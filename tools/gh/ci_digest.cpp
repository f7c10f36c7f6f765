/*
 * Boils a CI log down to the lines that look like failures. The log is first stripped of carriage
 * returns and terminal sequences and split into lines; markers then set flags for themselves and
 * their neighbours, and a second pass prints the flagged lines in order. Flagging before printing
 * lets overlapping contexts merge without repeating a line.
 */
#include "tools/gh/ci_digest.h"

#include "text/ascii.h"
#include "text/char_class.h"
#include "text/utf8.h"

#include <vector>

namespace quarnel::tools {

namespace {

// A marker at index 10 keeps indexes 9 to 12.
constexpr size_t CONTEXT_BEFORE = 1;
constexpr size_t CONTEXT_AFTER = 2;
constexpr size_t MAX_PRINTED = 140;
constexpr size_t TAIL_LINES = 40;
constexpr size_t LINE_MAX_BYTES = 240;

// The log without carriage returns and terminal control sequences.
std::string clean_log(std::string_view log)
{
    std::string out;
    out.reserve(log.size());
    size_t i = 0;
    while (i < log.size()) {
        const char c = log[i];
        if (c == '\r') {
            ++i;
            continue;
        }
        if (c != '\x1b') {
            out += c;
            ++i;
            continue;
        }
        // A lone escape at the very end of the log is dropped.
        if (i + 1 >= log.size())
            break;
        const char kind = log[i + 1];
        if (kind == ']') {
            // An operating-system command ends at a bell or at escape-backslash.
            size_t j = i + 2;
            while (j < log.size() && log[j] != '\x07' && !(log[j] == '\x1b' && j + 1 < log.size() && log[j + 1] == '\\'))
                ++j;
            // An unfinished sequence swallows the rest of the log; the text gathered before it is
            // kept.
            if (j >= log.size())
                return out;
            i = log[j] == '\x07' ? j + 1 : j + 2;
        } else if (kind == '[') {
            size_t j = i + 2;
            // The sequence ends with its first byte from 0x40 to 0x7E: after an escape, `[31mred`
            // loses `[31m` and keeps `red`.
            while (j < log.size() && !(static_cast<unsigned char>(log[j]) >= 0x40 && static_cast<unsigned char>(log[j]) <= 0x7E))
                ++j;
            if (j >= log.size())
                return out;
            i = j + 1;
        } else {
            // One whole character goes with the escape, so no part of a multi-byte character is
            // left behind.
            i += 1 + text::utf8_decode_at(log, i + 1).length;
        }
    }
    return out;
}

bool is_marker(std::string_view line)
{
    // Only the text after the job and step names counts, so a step named FAILED does not mark its
    // lines.
    const std::string_view text = ci_log_line_text(line);
    if (text.find("FAILED") != std::string_view::npos || text.find("##[error]") != std::string_view::npos)
        return true;
    const std::string lower = text::ascii_lower(text);
    for (std::string_view word : {"panicked at", "error[e", "assertion", "test result: failed",
                                  "process completed with exit code"})
        if (lower.find(word) != std::string::npos)
            return true;
    // Here the position matters: `error: x` is a marker, `no error: x` is not.
    return lower.starts_with("error:");
}

} // namespace

std::string_view ci_log_line_text(std::string_view line)
{
    const size_t first_tab = line.find('\t');
    const size_t second_tab = first_tab == std::string_view::npos ? first_tab : line.find('\t', first_tab + 1);
    if (second_tab == std::string_view::npos)
        return line;
    const std::string_view taken = line.substr(second_tab + 1);
    // Only the year and its dash are tested, and the stamp must then end in "Z " by index 32.
    // Seven fractional digits put the Z at index 27; text without such an end is returned uncut.
    const bool stamped = taken.size() >= 22 && text::is_ascii_digit(taken[0]) && text::is_ascii_digit(taken[1]) &&
                         text::is_ascii_digit(taken[2]) && text::is_ascii_digit(taken[3]) && taken[4] == '-';
    if (stamped) {
        const size_t z = taken.find("Z ");
        if (z != std::string_view::npos && z <= 32)
            return taken.substr(z + 2);
    }
    return taken;
}

void ci_digest_push_line(std::string& digest, std::string_view line)
{
    const std::string_view text = ci_log_line_text(line);
    if (text.size() <= LINE_MAX_BYTES) {
        digest += text;
        digest += '\n';
        return;
    }
    // The cut moves back to a character boundary, so the kept part may be a little under 240
    // bytes.
    digest += text.substr(0, text::utf8_floor_boundary(text, LINE_MAX_BYTES));
    digest += "…\n";
}

std::string ci_failure_digest(std::string_view log, std::string_view run_id)
{
    const std::string cleaned = clean_log(log);
    // The views point into `cleaned`, which must stay alive and unchanged while they are used.
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < cleaned.size()) {
        size_t end = cleaned.find('\n', start);
        if (end == std::string::npos)
            end = cleaned.size();
        lines.push_back(std::string_view(cleaned).substr(start, end - start));
        start = end + 1;
    }
    const size_t n = lines.size();
    if (n == 0)
        return "run #" + std::string(run_id) + ": empty failed log";

    std::string digest = "== run #" + std::string(run_id) + " failure digest (" + std::to_string(n) + " raw lines) ==\n";
    std::vector<bool> keep(n, false);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        if (!is_marker(lines[i]))
            continue;
        any = true;
        const size_t from = i >= CONTEXT_BEFORE ? i - CONTEXT_BEFORE : 0;
        for (size_t k = from; k < std::min(n, i + CONTEXT_AFTER + 1); ++k)
            keep[k] = true;
    }
    if (!any) {
        // With 100 lines the tail starts at index 60; with 40 or fewer, at 0.
        for (size_t i = n > TAIL_LINES ? n - TAIL_LINES : 0; i < n; ++i)
            ci_digest_push_line(digest, lines[i]);
        return digest;
    }
    size_t printed = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!keep[i])
            continue;
        if (printed == MAX_PRINTED) {
            // `n - i` counts all raw lines from here on, flagged or not.
            digest += "… (" + std::to_string(n - i) + " more lines omitted)\n";
            break;
        }
        // An unflagged line just before this one means a gap since the last printed line.
        if (printed > 0 && (i == 0 || !keep[i - 1]))
            digest += "---\n";
        ci_digest_push_line(digest, lines[i]);
        ++printed;
    }
    return digest;
}

} // namespace quarnel::tools
