// accounts/usage/window_scope.cpp: matching window labels against models.
#include "accounts/usage/window_scope.h"

#include "text/ascii.h"
#include "text/char_class.h"
#include "text/packed_texts.h"
#include "text/white_space.h"

#include <optional>
#include <vector>

namespace quarnel::accounts {
namespace {

// Decides whether a usage window or limit, known only by its label, holds back a given model.
// limit_scope_covers_model first settles labels that need no model comparison (blank ones, time
// spans, plan-wide words), then labels tied to certain providers, and leaves the rest to
// covers_by_ids. These paths end in two kinds of comparison: whole ids, through model_id_normalize
// and tokens_of, or one word or slug found inside the id. The functions keep no state between
// calls, but the order of the tests matters, because a label settled by an early rule is not seen
// by the later ones.
constexpr std::string_view MARKER = "\xE2\x9D\x96"; // ❖
constexpr std::string_view DOT_SEPARATOR = " \xC2\xB7 "; // " · "

std::string_view scope_trim(std::string_view text) { return text::trim_unicode_white_space(text); }

// Bytes from 0x80 up belong to a token, so a UTF-8 letter is not split in the middle. The cast is
// needed because plain char may be signed, which would make such bytes negative.
bool is_token_byte(char c) { return text::is_ascii_alnum(c) || static_cast<unsigned char>(c) >= 0x80; }

// Runs of ASCII letters, digits and non-ASCII bytes; a "(" group met between tokens is skipped
// up to its ")".
std::vector<std::string_view> tokens_of(std::string_view text)
{
    // The views point into `text`, so the caller's string has to outlive the result. No token is
    // empty. "GPT-5.1 (high) mini" gives GPT, 5, 1 and mini: a dash or a dot separates tokens just
    // as a blank does.
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        if (is_token_byte(text[i])) {
            const size_t start = i;
            while (i < text.size() && is_token_byte(text[i]))
                ++i;
            out.push_back(text.substr(start, i - start));
        } else if (text[i] == '(') {
            const size_t close = text.find(')', i);
            // Without a ")" the rest of the text is dropped.
            i = close == std::string_view::npos ? text.size() : close + 1;
        } else {
            ++i;
        }
    }
    return out;
}

bool tokens_equal_nocase(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!text::ascii_equal_nocase(a[i], b[i]))
            return false;
    return true;
}

// Digits, then one letter of `letters` (either case), nothing else.
bool is_span(std::string_view word, std::string_view letters)
{
    if (word.size() < 2 || !text::is_ascii_digit(word.front()))
        return false;
    for (size_t i = 0; i + 1 < word.size(); ++i)
        if (!text::is_ascii_digit(word[i]))
            return false;
    // `letters` has to be in lower case, since only the word's last byte is lowered: "30M" is a
    // span for "dhmsw", "3q" is not.
    return letters.find(text::ascii_lower(word.back())) != std::string_view::npos;
}

bool is_plan_wide(std::string_view s)
{
    // The one label of 17 bytes is compared directly. The longest of the others, "team on-demand",
    // has 14, so anything above 15 is refused before the loop; a longer word added to
    // PLAN_WIDE_WINDOW_WORDS would need these limits changed.
    if (s.size() == 17)
        return text::ascii_equal_nocase(s, "the plan's window");
    if (s.size() > 15)
        return false;
    for (std::string_view word : PLAN_WIDE_WINDOW_WORDS)
        if (text::ascii_equal_nocase(s, word))
            return true;
    return false;
}

// s split at its last blank into a non-empty head and a tail that is a period word.
std::optional<std::string_view> head_before_period(std::string_view s)
{
    // "Claude Opus 7d" gives "Claude Opus". A lone "7d" has no blank and gives nothing, so a head
    // is never empty.
    const size_t space = s.rfind(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    const std::string_view head = scope_trim(s.substr(0, space));
    if (head.empty() || !is_period_word(s.substr(space + 1)))
        return std::nullopt;
    return head;
}

std::string_view after_last_slash(std::string_view text)
{
    const size_t slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

bool covers_by_ids(std::string_view s, std::string_view key, bool strict)
{
    static constexpr auto WEEK_PREFIXES = text::pack_texts([] {
        return std::to_array<std::string_view>({"7d ", "week ", "weekly ", "weekly_", "seven day ", "seven_day_"});
    });
    // The two word orders are matched differently. After a week prefix a single word may match any
    // token of the id, so "weekly Opus" covers "claude-opus-4-5"; with the period at the end,
    // "Opus weekly" goes to model_ids_equal below and needs the whole id.
    for (std::string_view prefix : WEEK_PREFIXES)
        if (text::ascii_starts_with_nocase(s, prefix)) {
            const std::string_view rest = scope_trim(s.substr(prefix.size()));
            if (!rest.empty())
                return scope_words_cover_model(rest, key);
        }
    if (const std::optional<std::string_view> head = head_before_period(s))
        return model_ids_equal(*head, key);
    if (strict || scope_looks_like_model_id(s))
        return model_ids_equal(s, key);
    // A label that names no model, such as "Extra credits", is taken to cover them all: an unknown
    // limit counts against the model rather than being ignored.
    return true;
}

// The scope of a delegated Antigravity account names a group of models.
bool group_covers(std::string_view written, std::string_view key)
{
    const std::string group = text::ascii_lower(written);
    // "3p" is treated like "claude/gpt" and covers both families. This test has to come before the
    // split at "/".
    if (group == "3p" || group == "claude/gpt" ||
        (group.find("claude") != std::string::npos && group.find("gpt") != std::string::npos))
        return model_key_has_family(key, "claude") || model_key_has_family(key, "gpt");
    if (group == "gemini" || group == "gemini models")
        return model_key_has_family(key, "gemini");
    if (written.find('/') != std::string_view::npos) {
        size_t from = 0;
        while (from <= written.size()) {
            const size_t slash = written.find('/', from);
            // When no slash is left, `slash` is npos and serves as the length, which takes the
            // rest of the text. Empty parts, as in "a//b" or after a trailing slash, are skipped,
            // and one covering part is enough.
            const std::string_view part = written.substr(from, slash == std::string_view::npos ? slash : slash - from);
            if (!part.empty() && scope_group_covers_model(part, key))
                return true;
            if (slash == std::string_view::npos)
                break;
            from = slash + 1;
        }
        return false;
    }
    return scope_group_covers_model(written, key);
}

// The caller passes exactly eight bytes. Digits are checked first, so the arithmetic below works
// on values 0 to 9. "20250929" gives month 9 and day 29 and passes; "20251345" gives month 13 and
// does not.
bool is_date_suffix(std::string_view eight)
{
    for (char c : eight)
        if (!text::is_ascii_digit(c))
            return false;
    if (eight.substr(0, 2) != "20")
        return false;
    const int month = (eight[4] - '0') * 10 + (eight[5] - '0');
    const int day = (eight[6] - '0') * 10 + (eight[7] - '0');
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// One decoration taken off the end of a model id; false when none applies.
bool strip_one_decoration(std::string_view& id)
{
    if (!id.empty() && id.back() == ')') {
        const size_t open = id.rfind('(');
        // A "(" at the very start is left alone, as cutting there would leave nothing of the id.
        if (open != std::string_view::npos && open != 0) {
            id = text::trim_unicode_white_space_end(id.substr(0, open));
            return true;
        }
    }
    // Nine bytes are the separator and the eight digits, so a run of digits without "-" or "_"
    // before it stays.
    if (id.size() >= 9 && (id[id.size() - 9] == '-' || id[id.size() - 9] == '_') &&
        is_date_suffix(id.substr(id.size() - 8))) {
        id.remove_suffix(9);
        return true;
    }
    static constexpr auto WORDS = text::pack_texts([] {
        return std::to_array<std::string_view>(
            {"-low", "-medium", "-high", "-xhigh", "-max", "-tiered", "-thinking", "-preview"});
    });
    for (std::string_view word : WORDS)
        if (id.size() > word.size() && text::ascii_ends_with_nocase(id, word)) {
            id.remove_suffix(word.size());
            return true;
        }
    return false;
}

} // namespace

std::string account_label_key(std::string_view label)
{
    std::string_view key = scope_trim(label);
    // The dot is cut before the "@", so an "@" in an earlier part of the label has no effect on
    // the key.
    if (const size_t dot = key.rfind(DOT_SEPARATOR); dot != std::string_view::npos)
        key = scope_trim(key.substr(dot + DOT_SEPARATOR.size()));
    if (const size_t at = key.rfind('@'); at != std::string_view::npos)
        key = scope_trim(key.substr(0, at));
    // The marker is looked for in what the cuts left, and the empty key it yields makes
    // limit_scope_covers_model answer true.
    if (key.starts_with(MARKER))
        return {};
    return std::string(key);
}

bool window_name_is_generic(std::string_view name)
{
    // The letters differ from those of is_period_word: "3q" is generic here but no period there,
    // while "30s" is a period there but not generic here. The name is not trimmed first.
    return is_span(name, "dhmqw") || text::ascii_equal_nocase(name, "the plan's window") || is_plan_wide(name);
}

bool is_period_word(std::string_view word)
{
    if (is_span(word, "dhmsw"))
        return true;
    static constexpr auto WORDS = text::pack_texts([] {
        return std::to_array<std::string_view>({"day", "week", "daily", "month", "weekly", "monthly"});
    });
    for (std::string_view w : WORDS)
        if (text::ascii_equal_nocase(word, w))
            return true;
    return false;
}

std::string model_slug(std::string_view text)
{
    std::string out;
    bool pending_dash = false;
    for (char c : text) {
        if (text::is_ascii_alnum(c) || c == '.') {
            // The dash is written only once another kept character follows, which is why none ends
            // up at either end: "Gemini 3 Pro (High)" becomes "gemini-3-pro-high".
            if (pending_dash && !out.empty())
                out += '-';
            pending_dash = false;
            out += text::ascii_lower(c);
        } else {
            pending_dash = true;
        }
    }
    return out;
}

std::string model_id_normalize(std::string_view label)
{
    const std::string key = account_label_key(label);
    std::string_view id = key;
    // The ":free" ending has to go first, because the decorations are recognized only at the very
    // end of the id.
    if (text::ascii_ends_with_nocase(id, ":free"))
        id.remove_suffix(5);
    id = after_last_slash(id);
    // Decorations may be stacked in any order, so they are taken off until none fits; each success
    // shortens the id, which ends the loop. "claude-sonnet-4-5-20250929-thinking" loses
    // "-thinking", then the date, and the step below leaves "sonnet-4-5".
    while (strip_one_decoration(id)) {
    }
    if (text::ascii_starts_with_nocase(id, "claude") && id.size() > 6) {
        // The separator is required so that a longer word that merely begins with "claude" stays
        // whole, and a bare "claude-" is kept because nothing would remain.
        const char sep = id[6];
        if (sep == ' ' || sep == '-' || sep == '.' || sep == '_') {
            const std::string_view rest = text::trim_unicode_white_space_start(id.substr(7));
            if (!rest.empty())
                id = rest;
        }
    }
    return std::string(id);
}

bool model_ids_equal(std::string_view a, std::string_view b)
{
    const std::string na = model_id_normalize(a);
    const std::string nb = model_id_normalize(b);
    // Without this test two labels that normalize to nothing would have equal, empty token lists.
    // "Claude Sonnet 4.5" and "claude-sonnet-4-5" both give sonnet, 4, 5 and are equal; the order
    // of the tokens counts.
    if (na.empty() || nb.empty())
        return false;
    return tokens_equal_nocase(tokens_of(na), tokens_of(nb));
}

bool model_key_has_family(std::string_view key, std::string_view family)
{
    // The key is not normalized here, since model_id_normalize would take off the "claude-" that
    // names the family. `family` has to be in lower case.
    const std::string lower = text::ascii_lower(key);
    return after_last_slash(lower).starts_with(family);
}

bool scope_words_cover_model(std::string_view words, std::string_view key)
{
    if (text::ascii_equal_nocase(words, "all") || text::ascii_equal_nocase(words, "all models"))
        return true;
    for (std::string_view never : {"oauth", "cowork", "oauth apps", "oauth_apps"})
        if (text::ascii_equal_nocase(words, never))
            return false;
    if (text::ascii_equal_nocase(words, "sonnet") && text::ascii_equal_nocase(key, "default"))
        return true;
    // Two or more tokens have to be the whole id, so "opus 4" does not cover "claude-opus-4-5"; a
    // single token only has to occur in it, so "opus" does.
    const std::vector<std::string_view> wanted = tokens_of(words);
    if (wanted.size() >= 2)
        return model_ids_equal(words, key);
    if (wanted.size() != 1)
        return false;
    // Kept in a variable because the tokens are views into it and are read throughout the loop.
    const std::string normalized = model_id_normalize(key);
    for (std::string_view token : tokens_of(normalized))
        if (text::ascii_equal_nocase(token, wanted.front()))
            return true;
    return false;
}

bool scope_group_covers_model(std::string_view group, std::string_view key)
{
    if (scope_words_cover_model(group, key) || model_ids_equal(group, key))
        return true;
    const std::string g = model_slug(group);
    // Slugs of up to two characters would match too easily, and an empty one would be found
    // everywhere.
    if (g.size() <= 2)
        return false;
    const std::string m = model_slug(after_last_slash(key));
    // Only whole parts between dashes count: "gpt-5" is found in "gpt-5-mini" but not in
    // "gpt-5.1". The search goes on one character after a failed place, so in "prod-pro" the
    // second "pro" is still found.
    for (size_t at = m.find(g); at != std::string::npos; at = m.find(g, at + 1)) {
        const bool left = at == 0 || m[at - 1] == '-';
        const bool right = at + g.size() == m.size() || m[at + g.size()] == '-';
        if (left && right)
            return true;
    }
    return false;
}

bool scope_looks_like_model_id(std::string_view scope)
{
    const std::vector<std::string_view> tokens = tokens_of(scope);
    // Family words are compared with whole tokens, and letters and digits run together in one
    // token, which is why "qwen3" needs its own entry beside "qwen".
    for (std::string_view token : tokens)
        for (std::string_view family : MODEL_FAMILY_WORDS)
            if (text::ascii_equal_nocase(token, family))
                return true;
    if (scope.find('-') == std::string_view::npos && scope.find('.') == std::string_view::npos)
        return false;
    for (std::string_view token : tokens)
        if (text::is_ascii_digit(token.front()))
            return true;
    return false;
}

bool limit_scope_covers_model(std::string_view account, std::string_view scope, std::string_view model)
{
    const std::string key = account_label_key(model);
    if (key.empty())
        return true;
    const std::string_view s = scope_trim(scope);
    if (s.empty() || is_span(s, "dhmsw") || is_plan_wide(s))
        return true;
    std::string_view provider = scope_trim(account);
    provider = scope_trim(provider.substr(0, provider.find('/')));
    if (text::ascii_equal_nocase(s, "auto") || text::ascii_equal_nocase(s, "api")) {
        // The two scopes split the models between them: "auto" covers the keys "auto" and
        // "default", with or without "cursor/", and "api" covers the others. For "cursor/gpt-5"
        // the scope "API" holds and "Auto" does not.
        std::string_view rest = key;
        if (text::ascii_starts_with_nocase(rest, "cursor/"))
            rest.remove_prefix(7);
        const bool automatic = text::ascii_equal_nocase(rest, "auto") || text::ascii_equal_nocase(rest, "default");
        return text::ascii_equal_nocase(s, "auto") ? automatic : !automatic;
    }
    if (text::ascii_equal_nocase(s, "free models"))
        return text::ascii_ends_with_nocase(key, ":free") || text::ascii_equal_nocase(key, "openrouter/free") ||
               (text::ascii_equal_nocase(provider, "openrouter") && text::ascii_equal_nocase(key, "free"));
    if (text::ascii_equal_nocase(provider, "agy-cli") || text::ascii_equal_nocase(provider, "antigravity")) {
        static constexpr auto SPAN_PREFIXES = text::pack_texts([] {
            return std::to_array<std::string_view>(
                {"7d ", "5h ", "24h ", "weekly ", "daily ", "seven day ", "five hour "});
        });
        for (std::string_view prefix : SPAN_PREFIXES)
            if (text::ascii_starts_with_nocase(s, prefix)) {
                const std::string_view rest = scope_trim(s.substr(prefix.size()));
                if (!rest.empty())
                    return group_covers(rest, key);
            }
        if (const std::optional<std::string_view> head = head_before_period(s))
            return group_covers(*head, key);
        // A bare group name ("Gemini models") decides as a group too; one that names no group is
        // compared as a model id there, so an unknown word covers only its own id.
        return group_covers(s, key);
    }
    return covers_by_ids(s, key, false);
}

} // namespace quarnel::accounts
