// app/command_suggest.cpp: prefix first, then the nearest name by edit distance.
#include "app/command_suggest.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "app/command_table.h"
#include "text/ascii.h"

namespace quarnel::app {

namespace {

// Two passes over the built-in command table turn a typed word into a command name. The first
// returns at once on a prefix match; the second runs only when no name or alias had one, and keeps
// the closest candidate within its limit. Both try a command's name before its aliases, and an
// alias match still answers with the name.
constexpr size_t SUGGEST_MAX_WORD = 16;

bool same_letter(char a, char b) { return text::ascii_lower(a) == text::ascii_lower(b); }

bool begins_with(std::string_view name, std::string_view word)
{
    return name.size() >= word.size() && std::equal(word.begin(), word.end(), name.begin(), same_letter);
}

} // namespace

size_t osa_distance(std::string_view a, std::string_view b)
{
    // Three rows suffice: the transposition looks two rows back.
    const size_t width = b.size() + 1;
    std::vector<size_t> before(width), last(width), row(width);
    for (size_t j = 0; j < width; ++j)
        last[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j < width; ++j) {
            const size_t cost = same_letter(a[i - 1], b[j - 1]) ? 0 : 1;
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
            // "hlep" against "help" costs 1 here, where substitutions alone would cost 2. The i >
            // 1 guard also keeps before unread until it holds a real row.
            if (i > 1 && j > 1 && same_letter(a[i - 1], b[j - 2]) && same_letter(a[i - 2], b[j - 1]))
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        // The filled row becomes last, the one above it before, and the oldest buffer is reused.
        std::swap(before, last);
        std::swap(last, row);
    }
    return last[b.size()];
}

std::optional<std::string_view> command_suggest(std::string_view word)
{
    if (word.size() > SUGGEST_MAX_WORD)
        return std::nullopt;
    // Table order decides: "c" answers "new" through its alias "clear", ahead of "compact". An
    // empty word matches the first name.
    for (size_t i = 0; i < BUILTIN_COMMAND_COUNT; ++i) {
        if (begins_with(builtin_command_name(i), word))
            return builtin_command_name(i);
        for (std::string_view alias : builtin_command_aliases(i))
            if (begins_with(alias, word))
                return builtin_command_name(i);
    }
    std::optional<std::string_view> best;
    size_t best_distance = SIZE_MAX;
    auto consider = [&](std::string_view candidate, size_t command) {
        const size_t limit = candidate.size() < 5 ? 1 : 2;
        const size_t distance = osa_distance(word, candidate);
        if (distance <= limit && distance < best_distance) {
            best_distance = distance;
            best = builtin_command_name(command);
        }
    };
    for (size_t i = 0; i < BUILTIN_COMMAND_COUNT; ++i) {
        consider(builtin_command_name(i), i);
        for (std::string_view alias : builtin_command_aliases(i))
            consider(alias, i);
    }
    return best;
}

} // namespace quarnel::app
