/*
 * Sorts facts into rules, pitfalls and snapshots, and tests short texts for dates, versions and
 * other marks of passing state. A class set on the fact wins; otherwise its key decides, with
 * dated keys and versioned releases tried before the pitfall prefixes. Two texts are compared as
 * normalised strings first and as sorted word lists after. The date and version tests cut a text
 * into runs of allowed characters and judge each run as a whole. Nothing here keeps state between
 * calls.
 */
#include "agent/memory/recall/fact_class.h"

#include "agent/memory/words.h"
#include "text/ascii.h"
#include "text/char_class.h"
#include "text/unicode_lower.h"
#include "text/white_space.h"

#include <algorithm>
#include <vector>

namespace quarnel::agent {

namespace {

// Empty text is no number, so the empty pieces that split_any gives for doubled separators never
// pass as one.
bool all_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), text::is_ascii_digit);
}

// Reads both characters unchecked: the caller must know that they exist and are digits.
int two_digits(std::string_view text, size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

// Month lengths are ignored, so day 31 of month 2 passes.
bool month_day(int month, int day) { return month >= 1 && month <= 12 && day >= 1 && day <= 31; }

// Accepts 2020 to 2039. Four characters are read, so `at + 3` must lie within the key.
bool year_at(std::string_view key, size_t at)
{
    return key[at] == '2' && key[at + 1] == '0' && (key[at + 2] == '2' || key[at + 2] == '3') && text::is_ascii_digit(key[at + 3]);
}

// Gives at least one piece, even for empty text, and keeps empty ones: "1..2" split on "." gives
// "1", "" and "2". The pieces are views into `text` and must not outlive it.
std::vector<std::string_view> split_any(std::string_view text, std::string_view separators)
{
    std::vector<std::string_view> pieces;
    size_t pos = 0;
    while (true) {
        const size_t end = text.find_first_of(separators, pos);
        pieces.push_back(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        if (end == std::string_view::npos)
            break;
        pos = end + 1;
    }
    return pieces;
}

bool release_has_version(std::string_view rest)
{
    const std::vector<std::string_view> pieces = split_any(rest, "-._");
    // Three numbers in a row count wherever they stand: "core-v1.4.2" gives core, v1, 4, 2 and
    // matches from v1. Writing `i + 2 < size` avoids the unsigned wrap of `size - 2` on short
    // lists.
    for (size_t i = 0; i + 2 < pieces.size(); ++i) {
        std::string_view first = pieces[i];
        if (first.starts_with('v'))
            first.remove_prefix(1);
        if (all_digits(first) && all_digits(pieces[i + 1]) && all_digits(pieces[i + 2]))
            return true;
    }
    return false;
}

} // namespace

bool memory_key_is_dated(std::string_view key)
{
    // Eight digits in a row, year first, at any position. The digit test must come before
    // month_day, because two_digits does not check what it reads.
    for (size_t at = 0; at + 8 <= key.size(); ++at)
        if (year_at(key, at) && all_digits(key.substr(at + 4, 4)) && month_day(two_digits(key, at + 4), two_digits(key, at + 6)))
            return true;
    // The form with separators, ten characters long; both separators must be the same, so
    // 2024-01-15 and 2024_01_15 match but 2024-01_15 does not.
    for (size_t at = 0; at + 10 <= key.size(); ++at) {
        const char sep = key[at + 4];
        if (year_at(key, at) && (sep == '-' || sep == '_') && key[at + 7] == sep && all_digits(key.substr(at + 5, 2))
            && all_digits(key.substr(at + 8, 2)) && month_day(two_digits(key, at + 5), two_digits(key, at + 8)))
            return true;
    }
    // A key may also end in a separator and four digits read as day then month: "-1503" is 15
    // March, while "-0315" fails because 15 is no month.
    if (key.size() >= 5) {
        const std::string_view tail = key.substr(key.size() - 4);
        const char sep = key[key.size() - 5];
        // Tails from 2000 to 2039 are left out, since they read as years: 2012 would otherwise
        // pass as day 20 of month 12.
        if ((sep == '-' || sep == '_') && all_digits(tail) && month_day(two_digits(tail, 2), two_digits(tail, 0))
            && !(tail.starts_with("200") || tail.starts_with("201") || tail.starts_with("202") || tail.starts_with("203")))
            return true;
    }
    return false;
}

MemoryFactClass memory_key_class(std::string_view key)
{
    // This test comes first, so a dated key is a snapshot even under a pitfall prefix.
    if (memory_key_is_dated(key) || key.starts_with("audit.baseline") || key.starts_with("incident."))
        return MemoryFactClass::Snapshot;
    if (key.starts_with("release.") && release_has_version(key.substr(8)))
        return MemoryFactClass::Snapshot;
    if (key.starts_with("pitfalls.") || key.starts_with("pitfall."))
        return MemoryFactClass::Pitfall;
    return MemoryFactClass::Rule;
}

MemoryFactClass memory_fact_key_class(const MemoryFact& fact)
{
    // The values 0 to 2 are cast straight to MemoryFactClass, so the enum's numbers must stay as
    // they are; a larger kind leaves the choice to the key.
    if (fact.kind <= 2)
        return MemoryFactClass(fact.kind);
    return memory_key_class(fact.key);
}

std::string text_collapse_whitespace(std::string_view text)
{
    return text::unicode_lowercase(text::join_unicode_words(text));
}

bool memory_texts_similar(std::string_view a, std::string_view b)
{
    const std::string left = text_collapse_whitespace(a);
    const std::string right = text_collapse_whitespace(b);
    if (left == right)
        return true;
    // Byte lengths must be within 85 percent of each other, a cheap test before the word lists are
    // built: 84 against 100 already fails.
    const size_t longer = std::max(left.size(), right.size());
    const size_t shorter = std::min(left.size(), right.size());
    if (longer == 0 || shorter * 100 < longer * 85)
        return false;
    const std::vector<std::string> x = word_list_sorted(left);
    const std::vector<std::string> y = word_list_sorted(right);
    // With fewer than five words on either side, just the equality test above can succeed, as one
    // changed word would weigh too much.
    if (x.size() < 5 || y.size() < 5)
        return false;
    // Counts shared words by walking both lists together, which relies on both being sorted in the
    // order that `<` gives.
    size_t common = 0;
    for (size_t i = 0, j = 0; i < x.size() && j < y.size();) {
        if (x[i] == y[j]) {
            ++common;
            ++i;
            ++j;
        } else if (x[i] < y[j]) {
            ++i;
        } else {
            ++j;
        }
    }
    // Shared words over the union, in whole percent. Two lists of 13 sharing 12 give 1200 / 14 =
    // 85 and pass; two of 12 sharing 11 give 1100 / 13 = 84 and fail. The minimum of five words
    // keeps the divisor above zero.
    return common * 100 / (x.size() + y.size() - common) >= 85;
}

bool text_has_date(std::string_view text)
{
    for (size_t pos = 0; pos < text.size();) {
        const auto in_run = [](char c) { return text::is_ascii_digit(c) || c == '-' || c == '.'; };
        if (!in_run(text[pos])) {
            ++pos;
            continue;
        }
        size_t end = pos;
        while (end < text.size() && in_run(text[end]))
            ++end;
        const std::string_view run = text.substr(pos, end - pos);
        // Both accepted shapes, 2024-01-15 and 15.01.2024, are ten long, and the whole run must
        // fit. Month and day ranges are not checked.
        if (run.size() == 10) {
            if (all_digits(run.substr(0, 4)) && run[4] == '-' && all_digits(run.substr(5, 2)) && run[7] == '-'
                && all_digits(run.substr(8, 2)))
                return true;
            if (all_digits(run.substr(0, 2)) && run[2] == '.' && all_digits(run.substr(3, 2)) && run[5] == '.'
                && all_digits(run.substr(6, 4)))
                return true;
        }
        pos = end;
    }
    return false;
}

bool text_has_version_triple(std::string_view text)
{
    for (size_t pos = 0; pos < text.size();) {
        const auto in_run = [](char c) { return text::is_ascii_alnum(c) || c == '.'; };
        if (!in_run(text[pos])) {
            ++pos;
            continue;
        }
        size_t end = pos;
        while (end < text.size() && in_run(text[end]))
            ++end;
        std::string_view run = text.substr(pos, end - pos);
        while (run.starts_with('v') || run.starts_with('V'))
            run.remove_prefix(1);
        const std::vector<std::string_view> groups = split_any(run, ".");
        if (groups.size() == 3 && std::all_of(groups.begin(), groups.end(), all_digits))
            return true;
        pos = end;
    }
    return false;
}

bool summary_aside_is_volatile(std::string_view text)
{
    const std::string lower = text::ascii_lower(text);
    if (lower.find("plan.md") != std::string::npos)
        return true;
    // Plain substring tests on lowered text, so new marks must be written in lower case. The space
    // after "git" keeps "github" from matching.
    for (const std::string_view mark : {"git ", "origin/main", ".rs", "§"})
        if (lower.find(mark) != std::string::npos)
            return true;
    return text_has_version_triple(lower) || text_has_date(lower);
}

bool summary_prefix_is_disposable(std::string_view text)
{
    const std::string lower = text::ascii_lower(text);
    if (lower.size() >= 6 && (lower.starts_with("owner ") || lower.starts_with("since ")))
        return true;
    return text_has_version_triple(lower) || text_has_date(lower);
}

// Expects the extension without its dot, as a dot is not alphanumeric. One non-digit is required,
// so "mp3" passes and the "2" of a version like 1.2 does not.
bool anchor_has_file_extension(std::string_view extension)
{
    return !extension.empty() && extension.size() <= 8 && std::all_of(extension.begin(), extension.end(), text::is_ascii_alnum)
        && std::any_of(extension.begin(), extension.end(), [](char c) { return !text::is_ascii_digit(c); });
}

} // namespace quarnel::agent
