// agent/ratchet/rsi_metric.cpp: reading the metric, the median, command summaries and failure texts.
#include "agent/ratchet/rsi_metric.h"

#include "state/lang/lang.h"
#include "text/char_class.h"
#include "text/lines.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace quarnel::agent {

namespace {

// Turns raw command output into numbers and short one-line texts. metric_value_read picks
// candidate words and hands them to metric_word_parse, where decimal_syntax settles the accepted
// grammar before from_chars converts. Both failure texts go through metric_failure_text, which
// joins the exit text, command_summary and command_output_tail; their public wrappers differ only
// in how the language is chosen. No state is kept between calls, and input that yields no number
// comes back as nullopt, or as NaN from the median.
constexpr auto METRIC_MARKERS = text::pack_texts([] {
    return std::to_array<std::string_view>({"METRIC:", "RSI_METRIC=", "metric:"});
});
constexpr size_t SUMMARY_CHARS = 80;
constexpr size_t TAIL_CHARS = 240;
constexpr size_t TAIL_LINES = 3;

// Digits with an optional point (at least one digit) and an optional exponent; the sign is gone.
bool decimal_syntax(std::string_view text)
{
    // Digits on both sides of the point share one count, so "5." and ".5" pass while "." alone
    // fails.
    size_t i = 0;
    size_t digits = 0;
    while (i < text.size() && text::is_ascii_digit(text[i]))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text::is_ascii_digit(text[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        // Remembers where the exponent digits begin, so that "1e" and "1e+" are refused.
        const size_t start = i;
        while (i < text.size() && text::is_ascii_digit(text[i]))
            ++i;
        if (i == start)
            return false;
    }
    // Anything left over refuses the whole word, so "12ms" and "1.2.3" are not read as 12 and 1.2.
    return i == text.size();
}

// The first `limit` characters and "…" when the text has more.
std::string metric_cut_chars(std::string_view text, size_t limit)
{
    size_t pos = 0;
    // Counts decoded characters, not bytes, so a multi-byte character is not split. The minimum
    // step of 1 keeps the loop moving whatever length the decoder reports.
    for (size_t n = 0; n < limit && pos < text.size(); ++n)
        pos += std::max<size_t>(1, text::utf8_decode_at(text, pos).length);
    if (pos >= text.size())
        return std::string(text);
    return std::string(text.substr(0, pos)) + std::string(text::ELLIPSIS);
}

std::string metric_exit_text(const RsiEvalOutcome& failed, bool russian)
{
    if (failed.exited)
        return (russian ? "\xD0\xBA\xD0\xBE\xD0\xB4 " : "exit ") + std::to_string(failed.exit_code);
    return russian ? std::string(state::translate_message(true, "no exit code (signal/timeout)"))
                   : "no exit code (signal/timeout)";
}

std::string metric_failure_text(std::string_view head, std::string_view command, const RsiEvalOutcome& failed, bool russian)
{
    // With head "guard", exit code 2, command "make test" and output lines a and b, the English
    // result is "guard (exit 2) `make test`: a | b". A blank command drops the backticked part.
    std::string out(head);
    out += " (" + metric_exit_text(failed, russian) + ")";
    const std::string summary = command_summary(command);
    if (!summary.empty())
        out += " `" + summary + "`";
    out += ": " + command_output_tail(failed.output, russian);
    return out;
}

} // namespace

std::optional<double> metric_word_parse(std::string_view word)
{
    constexpr std::string_view STRIPPED = "\"'(),;[]";
    const size_t first = word.find_first_not_of(STRIPPED);
    if (first == std::string_view::npos)
        return std::nullopt;
    // Strips the ends only: "(-3.5)," becomes -3.5, but "1,234" keeps its inner comma and fails
    // the syntax check. The last-position search must succeed because the first one did.
    word = word.substr(first, word.find_last_not_of(STRIPPED) - first + 1);
    std::string_view body = word;
    // The sign comes off because from_chars rejects a leading plus. Only one is removed, so "+-5"
    // still fails.
    if (!body.empty() && (body.front() == '+' || body.front() == '-'))
        body.remove_prefix(1);
    if (!decimal_syntax(body))
        return std::nullopt; // inf, infinity and nan parse but are never finite: no need to accept them
    double value = 0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    // Well-formed text can still be out of range for a double, such as 1e999, and is refused here.
    if (error != std::errc() || end != body.data() + body.size() || !std::isfinite(value))
        return std::nullopt;
    // `word` still carries the sign that was removed from `body`.
    return word.front() == '-' ? -value : value;
}

std::optional<double> metric_value_read(std::string_view output)
{
    const std::vector<std::string_view> lines = text::split_lines_trim_cr(output);
    for (size_t i = lines.size(); i-- > 0;) {
        const std::string_view line = lines[i];
        // Markers are tried in array order, not by position: "metric: 1 METRIC: 2" gives 2. If the
        // word after a marker is not a number, the next marker and then the line above get their
        // turn.
        for (std::string_view marker : METRIC_MARKERS) {
            const size_t at = line.find(marker);
            if (at == std::string_view::npos)
                continue;
            const std::string_view rest = text::trim_unicode_white_space_start(line.substr(at + marker.size()));
            const std::vector<std::string_view> words = text::split_unicode_words(rest);
            if (words.empty())
                continue;
            if (std::optional<double> value = metric_word_parse(words.front()))
                return value;
        }
    }
    // Reached only when no marker gave a number. Scanning words backwards, "12 tests in 3.4 s"
    // gives 3.4, since "s" does not parse.
    const std::vector<std::string_view> words = text::split_unicode_words(output);
    for (size_t i = words.size(); i-- > 0;)
        if (std::optional<double> value = metric_word_parse(words[i]))
            return value;
    return std::nullopt;
}

double metric_median(std::span<const double> values)
{
    if (values.empty())
        return std::numeric_limits<double>::quiet_NaN();
    std::vector<double> sorted(values.begin(), values.end());
    // The values must not include NaN, which would break the ordering std::sort relies on;
    // metric_word_parse yields only finite ones.
    std::sort(sorted.begin(), sorted.end());
    // For 3, 1, 2 this is index 1, giving 2; for 4, 1, 3, 2 it is index 2, and averaging indexes 1
    // and 2 gives 2.5.
    const size_t mid = sorted.size() / 2;
    if (sorted.size() % 2 == 1)
        return sorted[mid];
    return (sorted[mid - 1] + sorted[mid]) / 2;
}

std::string command_summary(std::string_view command)
{
    // Joining comes before cutting, so line breaks and runs of blanks do not use up the limit.
    return metric_cut_chars(text::join_unicode_words(command), SUMMARY_CHARS);
}

std::string command_output_tail(std::string_view output, bool russian)
{
    std::vector<std::string_view> kept;
    for (std::string_view line : text::split_lines_trim_cr(output)) {
        const std::string_view trimmed = text::trim_unicode_white_space(line);
        if (!trimmed.empty())
            kept.push_back(trimmed);
    }
    if (kept.empty())
        return russian ? std::string(state::translate_message(true, "(no output)")) : "(no output)";
    std::string joined;
    // Five kept lines start at index 2. The comparison avoids unsigned wraparound when fewer than
    // three were kept.
    for (size_t i = kept.size() > TAIL_LINES ? kept.size() - TAIL_LINES : 0; i < kept.size(); ++i) {
        if (!joined.empty())
            joined += " | ";
        joined += kept[i];
    }
    return metric_cut_chars(joined, TAIL_CHARS);
}

std::string rsi_command_failure_note(std::string_view label, std::string_view command, const RsiEvalOutcome& failed)
{
    return metric_failure_text(label, command, failed, false);
}

std::string rsi_baseline_failure_text(std::string_view header, std::string_view command, const RsiEvalOutcome& failed)
{
    return metric_failure_text(header, command, failed, state::lang_translates_now());
}

std::optional<uint64_t> duration_parse_secs(std::string_view text)
{
    text = text::trim_unicode_white_space(text);
    if (text.empty())
        return std::nullopt;
    uint64_t unit = 0;
    // The last byte must be a unit, so a bare "30" is refused; limit_token relies on that to go on
    // and read it as an iteration count.
    switch (text.back()) {
    case 'd': case 'D': unit = 86400; break;
    case 'h': case 'H': unit = 3600; break;
    case 'm': case 'M': unit = 60; break;
    case 's': case 'S': unit = 1; break;
    default: return std::nullopt;
    }
    std::string_view digits = text::trim_unicode_white_space(text.substr(0, text.size() - 1));
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    // Checking every character refuses "-5m" and "1.5h".
    if (digits.empty() || !std::ranges::all_of(digits, text::is_ascii_digit))
        return std::nullopt;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value == 0)
        return std::nullopt;
    // Dividing first detects overflow without causing it, and an oversized product saturates.
    // "90m" gives 90 * 60 = 5400. A count that itself exceeds 64 bits was already refused above.
    return value > std::numeric_limits<uint64_t>::max() / unit ? std::numeric_limits<uint64_t>::max() : value * unit;
}

} // namespace quarnel::agent
