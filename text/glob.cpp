/*
 * Matches a path against a glob on two levels that work alike. glob_match walks both texts segment
 * by segment and handles `**`; match_segment compares one pair of segments and handles `*`, `?`,
 * classes and escapes. Each level remembers just its latest wildcard and, on a mismatch, lets it
 * take one more segment or character and retries from there. Earlier wildcards need no retry,
 * since the latest can take up whatever they would have, so neither recursion nor a stack is
 * needed.
 */
#include "text/glob.h"

#include "text/utf8.h"

#include <cstddef>
#include <optional>

namespace quarnel::text {

namespace {

struct Segment {
    std::string_view text;
    size_t next; // the position after its '/', or the text's end
};

// The segment that starts at `pos` (which is below the text's size).
Segment next_segment(std::string_view text, size_t pos)
{
    // "src/" gives "src" with `next` at the text's end, so no empty segment follows; "a//b" does
    // have an empty one in the middle.
    const size_t slash = text.find('/', pos);
    if (slash == std::string_view::npos)
        return {text.substr(pos), text.size()};
    return {text.substr(pos, slash - pos), slash + 1};
}

// The character at `pos`; none past the end or where no valid character starts.
std::optional<char32_t> char_at(std::string_view text, size_t pos)
{
    if (pos >= text.size())
        return std::nullopt;
    const Utf8Step step = utf8_decode_at(text, pos);
    if (!step.valid)
        return std::nullopt;
    return step.code_point;
}

// The byte length of the character at `pos` (at least 1).
size_t char_length(std::string_view text, size_t pos)
{
    return utf8_decode_at(text, pos).length;
}

// One class member of the pattern at `j`: a character, or `\` and the character it takes
// literally. Answers the member's code point and moves `j` past it.
char32_t class_member(std::string_view pattern, size_t& j)
{
    if (pattern[j] == '\\' && j + 1 < pattern.size())
        ++j;
    const Utf8Step step = utf8_decode_at(pattern, j);
    j += step.length;
    return step.code_point;
}

// Unclosed is kept apart from NoMatch because match_segment then retries the '[' as a plain
// character.
enum class ClassResult { Match, NoMatch, Unclosed };

// Evaluates the class that opens at `pattern[open]` against `c` (none: the path has no valid
// character there). On a closed class `after` is the position past its ']'.
ClassResult evaluate_class(std::string_view pattern, size_t open, std::optional<char32_t> c, size_t& after)
{
    size_t j = open + 1;
    bool negated = false;
    if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) {
        negated = true;
        ++j;
    }
    bool first = true;
    bool member = false;
    // Runs on to the ']' even once a member has matched, as `after` must be known and an unclosed
    // class told apart.
    while (true) {
        if (j >= pattern.size())
            return ClassResult::Unclosed;
        // A ']' in first place, or right after the negation, is a member: "[]a]" takes ']' or 'a'.
        if (pattern[j] == ']' && !first)
            break;
        first = false;
        const char32_t low = class_member(pattern, j);
        // A '-' just before the ']' is a plain member, so "[a-]" takes 'a' or '-'. A reversed
        // range such as "z-a" holds nothing.
        if (j + 1 < pattern.size() && pattern[j] == '-' && pattern[j + 1] != ']') {
            ++j;
            const char32_t high = class_member(pattern, j);
            if (c && low <= high && *c >= low && *c <= high)
                member = true;
        } else if (c && *c == low) {
            member = true;
        }
    }
    after = j + 1;
    // A class must consume a character, so even a negated one fails at the path's end.
    if (!c)
        return ClassResult::NoMatch;
    return member != negated ? ClassResult::Match : ClassResult::NoMatch;
}

// Example: "a*c" on "abcbc". The star first takes nothing, then "b"; 'c' matches but path is left
// over, so the star grows to "bcb" and the last 'c' ends both texts.
bool match_segment(std::string_view pattern, std::string_view path)
{
    size_t pi = 0;
    size_t si = 0;
    bool have_star = false;
    size_t star_pattern = 0;
    size_t star_path = 0;
    while (true) {
        bool mismatch = false;
        if (pi < pattern.size()) {
            const char c = pattern[pi];
            if (c == '*') {
                // A run of stars inside a segment acts as one. It starts by taking nothing, and
                // the retry below lengthens it.
                while (pi < pattern.size() && pattern[pi] == '*')
                    ++pi;
                have_star = true;
                star_pattern = pi;
                star_path = si;
                continue;
            }
            if (c == '?') {
                if (si < path.size()) {
                    si += char_length(path, si);
                    ++pi;
                    continue;
                }
                mismatch = true;
            } else if (c == '[') {
                size_t after = 0;
                switch (evaluate_class(pattern, pi, char_at(path, si), after)) {
                case ClassResult::Match:
                    si += char_length(path, si);
                    pi = after;
                    continue;
                case ClassResult::NoMatch:
                    mismatch = true;
                    break;
                case ClassResult::Unclosed:
                    // Only the '[' is used up, and the rest is read as ordinary pattern: "[ab"
                    // matches "[ab".
                    if (si < path.size() && path[si] == '[') {
                        ++si;
                        ++pi;
                        continue;
                    }
                    mismatch = true;
                    break;
                }
            } else if (c == '\\' && pi + 1 < pattern.size()) {
                if (si < path.size() && path[si] == pattern[pi + 1]) {
                    ++si;
                    pi += 2;
                    continue;
                }
                mismatch = true;
            } else {
                if (si < path.size() && path[si] == c) {
                    ++si;
                    ++pi;
                    continue;
                }
                mismatch = true;
            }
        } else {
            if (si == path.size())
                return true;
            mismatch = true;
        }
        // The star grows by a whole character, so `?` and classes never start in the middle of
        // one. Once it has reached the segment's end, no retry is left.
        if (mismatch && have_star && star_path < path.size()) {
            star_path += char_length(path, star_path);
            si = star_path;
            pi = star_pattern;
            continue;
        }
        return false;
    }
}

} // namespace

bool glob_match(std::string_view pattern, std::string_view path)
{
    size_t pp = 0;
    size_t sp = 0;
    bool have_restart = false;
    size_t restart_pattern = 0;
    size_t restart_path = 0;
    while (true) {
        while (pp < pattern.size()) {
            const Segment segment = next_segment(pattern, pp);
            if (segment.text == "**") {
                have_restart = true;
                restart_pattern = segment.next;
                restart_path = sp;
                pp = segment.next;
                continue;
            }
            if (sp >= path.size())
                break;
            const Segment part = next_segment(path, sp);
            if (!match_segment(segment.text, part.text))
                break;
            pp = segment.next;
            sp = part.next;
        }
        if (pp >= pattern.size() && sp >= path.size())
            return true;
        if (!have_restart || restart_path >= path.size())
            return false;
        restart_path = next_segment(path, restart_path).next;
        pp = restart_pattern;
        sp = restart_path;
    }
}

} // namespace quarnel::text
