/*
 * Checks the end of a growing text for a loop and gives the byte offset where the loop begins. The
 * entry function at the bottom runs its tests in a fixed order and returns the first hit: two on
 * the raw last 4096 bytes, then three that read whole lines back from the last line feed. Those
 * three share a walker that hands out one line per call, last line first, so the start they report
 * moves towards the front with each accepted line. Nothing is kept between calls.
 */
#include "ai/stream/repetition.h"

#include "ai/amounts.h"
#include "text/white_space.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

namespace quarnel::ai {

namespace {

// The two byte tests step back this far from the end without checking, so they may run only on
// texts of at least this size.
constexpr size_t TAIL = 4096;
constexpr size_t LINE_SEARCH = 2048;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Moves forward, not back, so that a start inside a character drops the rest of that character
// instead of taking in bytes from before the loop.
size_t forward_to_boundary(std::string_view text, size_t offset)
{
    while (offset < text.size() && is_continuation(text[offset]))
        ++offset;
    return offset;
}

bool is_line_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool is_ascii_punctuation(unsigned char c)
{
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

// Test 1: the tail repeats with a period of at most 64 bytes.
std::optional<size_t> short_period(std::string_view text)
{
    const std::string_view tail = text.substr(text.size() - TAIL);
    std::optional<size_t> period;
    for (size_t p = 1; p <= 64 && !period; ++p) {
        if (tail[TAIL - 1] != tail[TAIL - 1 - p] || tail[0] != tail[p])
            continue;
        if (std::memcmp(tail.data(), tail.data() + p, TAIL - p) == 0)
            period = p;
    }
    if (!period)
        return std::nullopt;
    const size_t p = *period;
    size_t start = text.size() - TAIL;
    // Extends the period to the left past the tail, so the loop may begin far before the last 4096
    // bytes. The index start - 1 + p stays inside the text because p is at most 64.
    while (start > 0 && text[start - 1] == text[start - 1 + p])
        --start;
    return forward_to_boundary(text, start);
}

// Test 2: the tail is flooded with one punctuation character.
std::optional<size_t> punctuation_flood(std::string_view text)
{
    const size_t n = text.size();
    size_t recent = 0;
    // Cheap rejection before the whole tail is counted; it also keeps out a flood that has already
    // given way to other text.
    for (size_t i = n - 64; i < n; ++i)
        recent += is_ascii_punctuation(static_cast<unsigned char>(text[i]));
    if (recent < 24)
        return std::nullopt;
    std::array<uint32_t, 256> counts{};
    for (size_t i = n - TAIL; i < n; ++i)
        ++counts[static_cast<unsigned char>(text[i])];
    std::optional<char> flood;
    // 3480 is more than half of 4096, so at most one character can pass and the search order does
    // not matter.
    for (unsigned c = 33; c <= 126 && !flood; ++c)
        if (is_ascii_punctuation(static_cast<unsigned char>(c)) && counts[c] > 3480)
            flood = static_cast<char>(c);
    if (!flood)
        return std::nullopt;
    // Walk back window by window while the flood goes on; the loop starts where it stopped.
    size_t start = n - TAIL;
    // A window goes on the flood when at least 32 of its 64 bytes match. With 5000 bytes the walk
    // begins at 904 and takes at most 14 windows, down to 8.
    while (start >= 64) {
        size_t hits = 0;
        for (size_t i = start - 64; i < start; ++i)
            hits += text[i] == *flood;
        if (hits < 32)
            break;
        start -= 64;
    }
    // A line feed shortly before the start begins the loop's line.
    for (size_t i = start; i > 0 && start - i < 64; --i)
        if (text[i - 1] == '\n') {
            start = i;
            break;
        }
    return forward_to_boundary(text, start);
}

// The complete lines before a line feed, walked from the last one back.
class LineWalk {
public:
    LineWalk(std::string_view text, size_t end) : m_text(text), m_end(end) {}

    // The next line back (without its line feed) and its start offset; none at the start of the
    // text or for a line longer than the search reaches.
    std::optional<std::pair<std::string_view, size_t>> next()
    {
        if (m_done)
            return std::nullopt;
        // m_end is the offset of the line feed that closes the line to be read. For "ab\ncd\n"
        // walked from 5, the first call returns "cd" at 3 and sets m_end to 2; the second returns
        // "ab" at 0 and ends the walk.
        const size_t end = m_end;
        const size_t floor = end > LINE_SEARCH ? end - LINE_SEARCH : 0;
        size_t i = end;
        while (i > floor && m_text[i - 1] != '\n')
            --i;
        if (i > floor) {
            m_end = i - 1; // the line feed before the line
        } else if (floor == 0) {
            m_done = true; // the line starts the text
        } else {
            m_done = true; // longer than the search reaches
            return std::nullopt;
        }
        return std::pair{m_text.substr(i, end - i), i};
    }

private:
    std::string_view m_text;
    size_t m_end;
    bool m_done = false;
};

struct Run {
    std::string_view character; // the last character of the line
    std::string_view prefix;    // the bytes before the run
    size_t length = 0;          // in characters
};

// The line must not be empty, or size() - 1 wraps. The run is counted in whole characters: "ab==="
// gives the character "=", length 3 and prefix "ab".
Run run_of(std::string_view line)
{
    size_t last = line.size() - 1;
    while (last > 0 && is_continuation(line[last]))
        --last;
    Run run;
    run.character = line.substr(last);
    size_t start = line.size();
    const size_t width = run.character.size();
    while (start >= width && line.substr(start - width, width) == run.character) {
        start -= width;
        ++run.length;
    }
    run.prefix = line.substr(0, start);
    return run;
}

enum class Staircase { Loop, NoLoop, TooShort };

// Test 4: a column of lines whose trailing run of one character keeps growing.
Staircase growing_staircase(std::string_view text, size_t j, size_t& loop_start)
{
    LineWalk walk(text, j);
    std::optional<Run> pattern;
    size_t previous_run = 0, lines = 0, longest = 0, steps = 0, bytes = 0;
    for (size_t taken = 0; taken < 4096; ++taken) {
        const auto line = walk.next();
        if (!line)
            break;
        std::string_view s = line->first;
        if (!s.empty() && s.back() == '\r')
            s.remove_suffix(1);
        if (s.empty() || is_line_space(s.back()))
            break;
        const Run run = run_of(s);
        if (run.prefix.size() > 32)
            break;
        if (!pattern) {
            if (run.length < 12)
                return Staircase::TooShort;
            pattern = run;
        } else {
            // Lines come bottom up, so a staircase that grows down the page shows shrinking runs
            // here. A run up to two characters longer than the one below is tolerated but is no
            // step.
            if (run.character != pattern->character || run.prefix != pattern->prefix || run.length > previous_run + 2)
                break;
            if (run.length < previous_run)
                ++steps;
        }
        ++lines;
        longest = std::max(longest, run.length);
        bytes += line->first.size() + 1;
        // Written for every accepted line, so the caller may use it only when the result is Loop.
        loop_start = line->second;
        previous_run = run.length;
    }
    // Forty lines with runs of 21 to 60 and no prefix pass: 1620 bytes plus 40 line feeds, longest
    // 60, 39 steps. Runs of 9 to 40 fail with 816 bytes.
    const bool loop = lines >= 32 && bytes >= 1536 && longest >= 32 && steps >= 20;
    return loop ? Staircase::Loop : Staircase::NoLoop;
}

// Test 5: the same few short lines over and over.
std::optional<size_t> few_short_lines(std::string_view text, size_t j)
{
    struct Seen {
        std::string_view text;
        size_t count = 0;
    };
    std::array<Seen, 3> seen{};
    size_t distinct = 0, lines = 0, bytes = 0, start = j;
    LineWalk walk(text, j);
    for (size_t visited = 0; visited < 2047; ++visited) {
        const auto line = walk.next();
        if (!line)
            break;
        const std::string_view trimmed = text::trim_unicode_white_space(line->first);
        if (trimmed.empty())
            continue;
        if (trimmed.size() > 32)
            break;
        size_t slot = 0;
        while (slot < distinct && seen[slot].text != trimmed)
            ++slot;
        if (slot == distinct) {
            if (distinct == 3)
                break;
            seen[distinct++].text = trimmed;
        }
        ++seen[slot].count;
        ++lines;
        bytes += trimmed.size();
        start = line->second;
    }
    // Lines before the first one that recurs are a lead-in, not part of the loop.
    size_t at = start;
    // Goes forward again from the earliest accepted line, taking lines seen fewer than three times
    // back out of the totals. While at is below j, find meets a line feed, at j at the latest.
    while (at < j) {
        const size_t end = text.find('\n', at);
        const std::string_view trimmed = text::trim_unicode_white_space(text.substr(at, end - at));
        if (!trimmed.empty()) {
            size_t count = 0;
            for (size_t i = 0; i < distinct; ++i)
                if (seen[i].text == trimmed)
                    count = seen[i].count;
            if (count > 2)
                break;
            lines = lines > 0 ? lines - 1 : 0;
            bytes = bytes > trimmed.size() ? bytes - trimmed.size() : 0;
        }
        at = end + 1;
    }
    start = std::min(at, j);
    // Forty lines of 6 trimmed bytes make 240 and pass; with 5 bytes each it takes 48 lines.
    if (lines >= 40 && bytes > 239)
        return start;
    return std::nullopt;
}

// On success the reference shrinks to the shared part, so every name accepted so far starts with
// it: "suggestion-1" and "suggestion-2" leave "suggestion-", 11 bytes. On failure it stays
// unchanged.
bool common_prefix_at_least_10(std::string_view& reference, std::string_view name)
{
    size_t common = 0;
    while (common < reference.size() && common < name.size() && reference[common] == name[common])
        ++common;
    while (common > 0 && common < reference.size() && is_continuation(reference[common]))
        --common;
    if (common < 10)
        return false;
    reference = reference.substr(0, common);
    return true;
}

// Test 6: one tag line with the same value over and over.
std::optional<size_t> repeated_tag_line(std::string_view text, size_t j)
{
    LineWalk walk(text, j);
    std::optional<std::string_view> content, reference;
    size_t lines = 0, bytes = 0, start = j;
    for (size_t visited = 0; visited < 2047; ++visited) {
        const auto line = walk.next();
        if (!line)
            break;
        const std::string_view s = text::trim_unicode_white_space(line->first);
        if (s.empty())
            continue;
        if (s.size() < 2 || s.front() != '<' || s.back() != '>')
            break;
        const size_t close = s.find('>');
        const std::string_view name = s.substr(1, close - 1);
        if (name.size() < 10 || name.front() == '/' || name.find_first_of(" \t\n\f\r\v<=") != std::string_view::npos)
            break;
        const size_t body = close + 1;
        const size_t closing = name.size() + 3; // "</" name ">"
        if (s.size() < body + closing || s.substr(s.size() - closing, 2) != "</"
            || s.substr(s.size() - closing + 2, name.size()) != name)
            break;
        // With the name "suggestion" and the value "ok" the line has 27 bytes, body is 12 and
        // closing 13, which leaves 2 bytes of value.
        const std::string_view value = s.substr(body, s.size() - closing - body);
        if (value.size() > 32 || value.find_first_of("<>") != std::string_view::npos)
            break;
        if (!content) {
            content = value;
            reference = name;
        } else if (value != *content || !common_prefix_at_least_10(*reference, name)) {
            break;
        }
        ++lines;
        bytes += line->first.size() + 1;
        start = line->second;
    }
    // Lines of 27 bytes count 28 with their line feed, so 24 of them give only 672 and it takes 37
    // to reach 1024.
    if (lines >= 24 && bytes >= 1024)
        return start;
    return std::nullopt;
}

} // namespace

RepetitionLoop stream_detect_repetition_loop(std::string_view text)
{
    if (text.size() >= TAIL) {
        if (auto start = short_period(text))
            return {true, *start};
        if (auto start = punctuation_flood(text))
            return {true, *start};
    }
    // Only a line feed within the search matters: looking further back would read the whole
    // answer on every check of a long line-less one.
    const size_t floor = text.size() > LINE_SEARCH ? text.size() - LINE_SEARCH : 0;
    // Text after the last line feed may be an unfinished line, so the line tests leave it out.
    const size_t found = text.substr(floor).rfind('\n');
    if (found == std::string_view::npos || floor + found == 0)
        return {};
    const size_t j = floor + found;
    if (j > 1535) {
        size_t start = 0;
        if (growing_staircase(text, j, start) == Staircase::Loop)
            return {true, start};
    }
    if (j > 239)
        if (auto start = few_short_lines(text, j))
            return {true, *start};
    if (j > 1023)
        if (auto start = repeated_tag_line(text, j))
            return {true, *start};
    return {};
}

} // namespace quarnel::ai
