/*
 * Turns raw UTF-8 text into terms and measures text in characters. The tokeniser that fills a
 * TokenList does the cutting; the string-vector overload copies its tokens out, and
 * book_text_terms builds on that copy, dropping stop words if asked and then stemming what is
 * left. The stemmer edits one ASCII word step by step, with two offsets measured up front deciding
 * which endings may be cut. The word lists are constant data and the pattern list is built on
 * first use, so calls share no state that changes afterwards.
 */
#include "tools/books/text_analysis.h"

#include "platform/regex.h"
#include "text/packed_rows.h"
#include "text/packed_texts.h"
#include "text/unicode_alnum.h"
#include "text/unicode_lower.h"
#include "text/utf8.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace quarnel::tools::books {

namespace {

// The words are lower-case and unstemmed, so a token must be looked up before it is stemmed. The
// array size is written out by hand: adding a word means raising it, and a size that is too high
// would add empty entries.
constexpr auto STOP_WORDS = text::pack_texts([] {
    return std::array<std::string_view, 109>{
        "a",       "about",   "above",  "after", "again", "against", "all",     "am",    "an",      "and",    "any",
        "are",     "as",      "at",     "be",    "been",  "before",  "being",   "below", "between", "both",   "but",
        "by",      "can",     "did",    "do",    "does",  "doing",   "down",    "during", "each",   "few",    "for",
        "from",    "further", "had",    "has",   "have",  "having",  "he",      "her",   "here",    "him",    "his",
        "how",     "i",       "if",     "in",    "into",  "is",      "it",      "its",   "just",    "me",     "more",
        "most",    "my",      "no",     "nor",   "not",   "now",     "of",      "off",   "on",      "once",   "only",
        "or",      "other",   "our",    "out",   "over",  "own",     "same",    "she",   "should",  "so",     "some",
        "such",    "than",    "that",   "the",   "their", "them",    "then",    "there", "these",   "they",   "this",
        "those",   "through", "to",     "too",   "under", "up",      "very",    "was",   "we",      "were",   "what",
        "when",    "where",   "which",  "who",   "whom",  "why",     "will",    "with",  "you",     "your",
    };
});

// Per ASCII byte: its lower-case form when it is a word character, else 0.
constexpr std::array<char, 128> ASCII_WORD_LOWER = [] {
    // Entries the loop does not set stay 0. That can double as the "not a word character" mark
    // because the NUL byte is not a word character itself.
    std::array<char, 128> table{};
    for (int c = 0; c < 128; ++c)
        if (c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            table[size_t(c)] = char(c);
        else if (c >= 'A' && c <= 'Z')
            table[size_t(c)] = char(c + 32);
    return table;
}();

// Accepts the same ASCII set as the table above, so a character that comes out of lower-casing is
// judged by the same rule as a plain ASCII byte.
bool is_word_char(char32_t cp)
{
    if (cp < 0x80)
        return cp == '_' || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    return text::unicode_is_alphanumeric(cp);
}

// ---- the stemmer -----------------------------------------------------------------------------

bool vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y'; }

bool ends_with(const std::string& w, std::string_view suffix) { return std::string_view(w).ends_with(suffix); }

// After the first non-vowel that follows a vowel, searching from `from`.
size_t region_after(const std::string& w, size_t from)
{
    // Both letters of the vowel and non-vowel pair must lie at or after `from`. In "relational",
    // searching from 0 finds "el" and returns 3; searching from 3 finds "at" and returns 5. With
    // no such pair the region is empty and starts at the end of the word. A marked 'Y' counts as a
    // non-vowel here.
    for (size_t i = std::max<size_t>(from, 1); i < w.size(); ++i)
        if (i >= 1 && i - 1 >= from && vowel(w[i - 1]) && !vowel(w[i]))
            return i + 1;
    return w.size();
}

// Tells whether the letters just before offset `p` form a short syllable: non-vowel, vowel,
// non-vowel, as in "hop" with p = 3. At p = 2 a vowel and a non-vowel at the start of the word are
// enough.
bool short_syllable_at(const std::string& w, size_t p)
{
    if (p < 2 || p > w.size())
        return false;
    if (p == 2)
        return vowel(w[0]) && !vowel(w[1]);
    const char last = w[p - 1];
    return !vowel(w[p - 3]) && vowel(w[p - 2]) && !vowel(last) && last != 'w' && last != 'x' && last != 'Y';
}

bool has_vowel(std::string_view s) { return std::ranges::any_of(s, vowel); }

// Undoes the 'Y' marks that stem_ascii sets, so that callers see lower-case letters again.
void unmark(std::string& w) { std::ranges::replace(w, 'Y', 'y'); }

// The longest of `suffixes` that ends the word; empty when none.
std::string_view longest_suffix(const std::string& w, std::initializer_list<std::string_view> suffixes)
{
    // The result views one of the literals passed in, not the word, so it stays valid while the
    // word is being edited.
    std::string_view best;
    for (std::string_view suffix : suffixes)
        if (suffix.size() > best.size() && ends_with(w, suffix))
            best = suffix;
    return best;
}

void replace_end(std::string& w, size_t suffix_length, std::string_view by)
{
    // The word must be at least `suffix_length` long, or the subtraction wraps round. Callers make
    // sure of it by matching the suffix first.
    w.resize(w.size() - suffix_length);
    w += by;
}

// Takes its own copy and edits it through the steps in order, each one relying on the endings the
// earlier ones leave. For example "relational" becomes "relate" in step 2, and step 5 cuts that to
// "relat".
std::string stem_ascii(std::string w)
{
    static constexpr auto each_exceptions_text = [](auto& row, auto&& text) {
        text(row.first);
        text(row.second);
    };
    static constexpr auto EXCEPTIONS_PACKED = text::pack_rows(
        [] {
            return std::to_array<std::pair<std::string_view, std::string_view>>({
                {"skis", "ski"},
                {"skies", "sky"},
                {"dying", "die"},
                {"lying", "lie"},
                {"tying", "tie"},
                {"idly", "idl"},
                {"gently", "gentl"},
                {"ugly", "ugli"},
                {"early", "earli"},
                {"only", "onli"},
                {"singly", "singl"},
                {"sky", "sky"},
                {"news", "news"},
                {"howe", "howe"},
                {"atlas", "atlas"},
                {"cosmos", "cosmos"},
                {"bias", "bias"},
                {"andes", "andes"},
            });
        },
        each_exceptions_text);
    static constexpr text::RowsView<text::packed_rows<EXCEPTIONS_PACKED, decltype(each_exceptions_text)>> EXCEPTIONS{};
    // Whole words whose stem is fixed are settled before the rules run; "news", for one, would
    // lose its "s" in step 1a.
    for (const auto& [word, stem] : EXCEPTIONS)
        if (w == word)
            return std::string(stem);

    if (w[0] == 'y')
        w[0] = 'Y';
    // A 'y' at the start or after a vowel acts as a consonant and is marked 'Y', which vowel()
    // rejects. Going left to right matters: in "ayy" the first 'y' is already marked when the
    // second is tested, so the second stays a vowel.
    for (size_t i = 1; i < w.size(); ++i)
        if (w[i] == 'y' && vowel(w[i - 1]))
            w[i] = 'Y';

    size_t r1 = region_after(w, 0);
    for (std::string_view prefix : {"gener", "commun", "arsen", "univers", "later", "emerg", "organ", "inter"})
        if (w.starts_with(prefix)) {
            // For these beginnings the region starts right after the prefix. "generate" gets r1 =
            // 5 instead of 3, which moves r2 to 7, so step 4 leaves "ate" alone and the stem is
            // "generat" rather than "gener".
            r1 = prefix.size();
            break;
        }
    // Both offsets are measured once, on the marked word, and stay fixed while the word shrinks.
    // They can therefore end up past the end of the word, which simply means that the region is
    // empty.
    const size_t r2 = region_after(w, r1);
    // The suffix must already be known to end the word; otherwise the subtraction could wrap and
    // the test would pass.
    auto starts_in = [&](size_t region, size_t suffix_length) { return w.size() - suffix_length >= region; };

    // Step 1a.
    if (ends_with(w, "sses")) {
        replace_end(w, 4, "ss");
    } else if (ends_with(w, "ied") || ends_with(w, "ies")) {
        // The shorter "i" is used when more than one letter comes before the ending: "cries" gives
        // "cri", but "ties" gives "tie".
        replace_end(w, 3, w.size() - 3 > 1 ? "i" : "ie");
    } else if (ends_with(w, "us") || ends_with(w, "ss")) {
    } else if (ends_with(w, "s") && w.size() >= 2 && has_vowel(std::string_view(w).substr(0, w.size() - 2))) {
        // The vowel must come before the letter next to the "s": "gaps" becomes "gap", while "gas"
        // stays. Words in "us" and "ss" were caught by the empty branch above and keep their
        // ending.
        w.pop_back();
    }
    // Tested after step 1a so that plurals such as "innings" are caught too. Without this stop,
    // step 1b would go on to cut "proceed" to "procee".
    for (std::string_view word : {"inning", "outing", "canning", "herring", "earring", "proceed", "exceed", "succeed"})
        if (w == word) {
            unmark(w);
            return w;
        }

    // Step 1b.
    if (w.size() >= 3) {
        // The longest match decides alone. "feed" matches "eed", fails the region test and stays
        // as it is, without being tried again as a word in "ed".
        const std::string_view suffix = longest_suffix(w, {"eed", "eedly", "ed", "edly", "ing", "ingly"});
        if (suffix == "eed" || suffix == "eedly") {
            if (starts_in(r1, suffix.size()))
                replace_end(w, suffix.size(), "ee");
        } else if (!suffix.empty()) {
            const std::string stem = w.substr(0, w.size() - suffix.size());
            static constexpr auto KEPT = text::pack_texts([] {
                return std::to_array<std::string_view>({"herr", "earr", "even", "cann", "out", "inn"});
            });
            // An ending is cut only if a vowel remains before it, so "sing" stays whole. The
            // listed stems keep their ending as well, which holds "evening" apart from "even".
            if (has_vowel(stem) && std::ranges::find(KEPT, stem) == std::end(KEPT)) {
                w = stem;
                // Set once the stem has been repaired, so that a second repair does not follow.
                // "hopped" becomes "hopp" and then "hop"; without the flag the short-word test
                // below would turn it into "hope".
                bool done = false;
                if (ends_with(w, "at") || ends_with(w, "bl") || ends_with(w, "iz")) {
                    w += 'e';
                    done = true;
                } else if (w.size() >= 2 && w[w.size() - 1] == w[w.size() - 2] &&
                           std::string_view("bdfgmnprt").find(w.back()) != std::string_view::npos) {
                    // Three-letter stems that open with a vowel keep their double letter: "added"
                    // gives "add", not "ad".
                    if (!(w.size() == 3 && vowel(w[0]))) {
                        w.pop_back();
                        done = true;
                    }
                }
                // A stem that ends in a short syllable and has nothing left in r1 gets its "e"
                // back: "hoped" is cut to "hop" and becomes "hope".
                if (!done && r1 >= w.size() && short_syllable_at(w, w.size()))
                    w += 'e';
            }
        }
    }

    // Step 1c.
    if (w.size() >= 3 && (w.back() == 'y' || w.back() == 'Y') && !vowel(w[w.size() - 2]))
        w.back() = 'i';

    // Step 2.
    {
        static constexpr auto each_step2_text = [](auto& row, auto&& text) {
            text(row.first);
            text(row.second);
        };
        static constexpr auto STEP2_PACKED = text::pack_rows(
            [] {
                return std::to_array<std::pair<std::string_view, std::string_view>>({
                    {"tional", "tion"}, {"enci", "ence"},   {"anci", "ance"},   {"abli", "able"},   {"entli", "ent"},
                    {"izer", "ize"},    {"ization", "ize"}, {"ational", "ate"}, {"ation", "ate"},   {"ator", "ate"},
                    {"alism", "al"},    {"aliti", "al"},    {"alli", "al"},     {"fulness", "ful"}, {"ousli", "ous"},
                    {"ousness", "ous"}, {"iveness", "ive"}, {"iviti", "ive"},   {"biliti", "ble"},  {"bli", "ble"},
                    {"ogi", "og"},      {"ogist", "og"},    {"fulli", "ful"},   {"lessli", "less"}, {"li", ""},
                });
            },
            each_step2_text);
        static constexpr text::RowsView<text::packed_rows<STEP2_PACKED, decltype(each_step2_text)>> STEP2{};
        const std::pair<std::string_view, std::string_view>* best = nullptr;
        // The longest ending is chosen before the region is checked, and a shorter one is not
        // tried if it fails. "rational" matches "ational", which starts before r1, so the word
        // passes this step unchanged although it also ends in "tional".
        for (const auto& row : STEP2)
            if (ends_with(w, row.first) && (!best || row.first.size() > best->first.size()))
                best = &row;
        if (best && starts_in(r1, best->first.size())) {
            const size_t at = w.size() - best->first.size();
            const char before = at > 0 ? w[at - 1] : '\0';
            // Two endings also depend on the letter before them: "ogi" needs an "l", as in
            // "apologi", and "li" needs one from the list, as in "quickli".
            bool allowed = true;
            if (best->first == "ogi")
                allowed = before == 'l';
            else if (best->first == "li")
                allowed = std::string_view("cdeghkmnrt").find(before) != std::string_view::npos && before != '\0';
            if (allowed)
                replace_end(w, best->first.size(), best->second);
        }
    }

    // Step 3.
    {
        const std::string_view suffix =
            longest_suffix(w, {"tional", "ational", "alize", "icate", "iciti", "ical", "ful", "ness", "ative"});
        // r1 is enough for these endings except "ative", which must start in r2. In "formative" r2
        // is 6 and "ative" starts at 4, so it stays here, and step 4 then removes "ive" to leave
        // "format".
        if (!suffix.empty() && starts_in(r1, suffix.size())) {
            if (suffix == "tional")
                replace_end(w, 6, "tion");
            else if (suffix == "ational")
                replace_end(w, 7, "ate");
            else if (suffix == "alize")
                replace_end(w, 5, "al");
            else if (suffix == "icate" || suffix == "iciti" || suffix == "ical")
                replace_end(w, suffix.size(), "ic");
            else if (suffix == "ful" || suffix == "ness")
                replace_end(w, suffix.size(), "");
            else if (suffix == "ative" && starts_in(r2, suffix.size()))
                replace_end(w, suffix.size(), "");
        }
    }

    // Step 4.
    {
        const std::string_view suffix = longest_suffix(w, {"al", "ance", "ence", "er", "ic", "able", "ible", "ant", "ement",
                                                           "ment", "ent", "ism", "ate", "iti", "ous", "ive", "ize", "ion"});
        if (!suffix.empty() && starts_in(r2, suffix.size())) {
            if (suffix != "ion") {
                replace_end(w, suffix.size(), "");
            } else {
                // "ion" goes only after "s" or "t", so "adoption" becomes "adopt".
                const size_t at = w.size() - 3;
                if (at > 0 && (w[at - 1] == 's' || w[at - 1] == 't'))
                    replace_end(w, 3, "");
            }
        }
    }

    // Step 5.
    if (!w.empty() && w.back() == 'e') {
        const size_t at = w.size() - 1;
        // In r2 the final "e" goes; in r1 alone it goes unless a short syllable comes before it.
        // "relate" has r2 = 5 and loses the "e" at 5, while "rate" keeps its "e" because "rat" is
        // short.
        if (at >= r2 || (at >= r1 && !short_syllable_at(w, at)))
            w.pop_back();
    } else if (!w.empty() && w.back() == 'l' && w.size() - 1 >= r2 && w.size() >= 2 && w[w.size() - 2] == 'l') {
        // Step 1b does not undouble "l", so it is done here: "controlling" arrives as "controll"
        // and leaves as "control".
        w.pop_back();
    }
    unmark(w);
    return w;
}

} // namespace

size_t char_count(std::string_view text)
{
    size_t n = 0;
    // The count goes up once per decoding step, so a malformed sequence adds to it as well.
    for (size_t pos = 0; pos < text.size(); ++n)
        pos += text::utf8_decode_at(text, pos).length;
    return n;
}

size_t char_offset(std::string_view text, uint64_t n)
{
    size_t pos = 0;
    for (uint64_t i = 0; i < n && pos < text.size(); ++i)
        pos += text::utf8_decode_at(text, pos).length;
    return pos;
}

// The cut falls between decoding steps, so a valid multi-byte character is not split.
std::string first_chars(std::string_view text, size_t n) { return std::string(text.substr(0, char_offset(text, n))); }

bool is_stop_word(std::string_view token) { return std::ranges::find(STOP_WORDS, token) != STOP_WORDS.end(); }

void book_text_words(std::string_view text, TokenList& tokens)
{
    // One pass: each character is lower-cased and then either joins the token or ends it (no
    // lowered copy of the text is made).
    tokens.clear();
    std::string& bytes = tokens.bytes;
    // Closes the current token. The size check makes a row of separators harmless: if nothing was
    // added since the last end, no empty token is recorded.
    const auto flush = [&] {
        if (bytes.size() > (tokens.ends.empty() ? 0 : tokens.ends.back()))
            tokens.ends.push_back(uint32_t(bytes.size()));
    };
    // Lower-casing one character can yield several, so the result is decoded again and each part
    // judged separately.
    const auto take = [&](std::string_view lowered) {
        for (size_t at = 0; at < lowered.size();) {
            const text::Utf8Step step = text::utf8_decode_at(lowered, at);
            if (step.valid && is_word_char(step.code_point))
                bytes.append(lowered.substr(at, step.length));
            else
                flush();
            at += step.length;
        }
    };
    for (size_t pos = 0; pos < text.size();) {
        if (const unsigned char c = static_cast<unsigned char>(text[pos]); c < 0x80) {
            if (!ASCII_WORD_LOWER[c]) {
                flush();
                ++pos;
                continue;
            }
            // A run of ASCII word bytes, lowered into the token in one go.
            size_t end = pos + 1;
            // The test for ASCII has to come before the table lookup, since the table has just 128
            // entries.
            while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80 &&
                   ASCII_WORD_LOWER[static_cast<unsigned char>(text[end])])
                ++end;
            // The run is added without closing the token, because a non-ASCII letter may follow
            // and belong to the same word. "Cat-5é" leaves "cat5é" in the buffer with ends 3 and
            // 6.
            const size_t at = bytes.size();
            bytes.resize(at + (end - pos));
            for (size_t i = pos; i < end; ++i)
                bytes[at + (i - pos)] = ASCII_WORD_LOWER[static_cast<unsigned char>(text[i])];
            pos = end;
            continue;
        }
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        const std::string_view raw = text.substr(pos, step.length);
        pos += step.length;
        // Malformed bytes act as a separator and do not reach the token.
        if (!step.valid)
            flush();
        else if (step.code_point == 0x401 || step.code_point == 0x451)
            take("\u0435");
        else
            take(text::unicode_lowercase(raw));
    }
    // The last word may run to the end of the text, with no separator to close it.
    flush();
}

void book_text_words(std::string_view text, std::vector<std::string>& tokens)
{
    // This overload appends to `tokens`, unlike the one it calls, which clears its list first;
    // book_text_terms relies on that.
    TokenList list;
    book_text_words(text, list);
    for (size_t i = 0; i < list.size(); ++i)
        tokens.emplace_back(list[i]);
}

std::string text_stem(std::string_view token)
{
    // The stemmer treats each byte as a letter, so a token with multi-byte characters must not
    // reach it.
    if (token.size() <= 2 || !std::ranges::all_of(token, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(token);
    return stem_ascii(std::string(token));
}

void book_text_terms(std::string_view text, StopWords stop_words, std::vector<std::string>& tokens)
{
    // Marks where the new tokens begin, so that tokens already in the vector are neither filtered
    // nor stemmed again.
    const size_t first = tokens.size();
    book_text_words(text, tokens);
    // Filtering has to come before stemming: "during" would become "dure" and no longer match the
    // list.
    if (stop_words == StopWords::Drop)
        tokens.erase(std::remove_if(tokens.begin() + ptrdiff_t(first), tokens.end(),
                                    [](const std::string& token) { return is_stop_word(token); }),
                     tokens.end());
    for (size_t i = first; i < tokens.size(); ++i)
        if (tokens[i].size() > 2)
            tokens[i] = text_stem(tokens[i]);
}

const std::vector<IdentifierPattern>& identifier_patterns()
{
    // A function-local static is initialised once even when several threads arrive together; the
    // others wait for it.
    static const std::vector<IdentifierPattern> patterns = [] {
        // The flag becomes needs_digit. It is set for the pattern that matches a plain word, so
        // that "x86" counts as an identifier and an ordinary word does not; the code that uses the
        // list has to apply it.
        static constexpr std::pair<std::string_view, bool> SOURCES[] = {
            {R"(\b[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)+\b)", false},
            {R"(\b[A-Za-z0-9Ѐ-ӿ]+(?:[.-][A-Za-z0-9Ѐ-ӿ]+)+\b)", false},
            {R"(\b[A-Za-z_][A-Za-z0-9]*(?:_[A-Za-z0-9]+)+\b)", false},
            {R"(\b[A-Za-z][A-Za-z0-9]*[A-Z][A-Za-z0-9]*\b)", false},
            {R"(\b[rvRV][0-9]+\b)", false},
            {R"(\b[A-Za-zЀ-ӿ][A-Za-z0-9Ѐ-ӿ]*\b)", true},
            {R"(\b[A-ZА-ЯЁ]{2,}\b)", false},
        };
        std::vector<IdentifierPattern> list;
        for (const auto& [source, digit] : SOURCES)
            if (Result<platform::Regex> compiled = platform::Regex::compile(source))
                list.push_back({std::make_shared<const platform::Regex>(std::move(*compiled)), digit});
        return list;
    }();
    return patterns;
}

} // namespace quarnel::tools::books
