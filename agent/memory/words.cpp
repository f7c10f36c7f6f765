/*
 * Turns text into lowered words for matching. One scanner decodes UTF-8, appends the words to a
 * buffer and notes their byte spans; the packed set, the list in reading order and the sorted list
 * are each made from its output. Apart from that, one function tests whether a text looks like a
 * joined identifier, and another shortens the file paths in a source text to names, giving plain
 * text the scanner can take.
 */
#include "agent/memory/words.h"

#include "text/ascii.h"
#include "text/hex.h"
#include "text/packed_texts.h"
#include "text/unicode_alnum.h"
#include "text/unicode_lower.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>

namespace quarnel::agent {

namespace {

// Appends the words of one text to the buffer and their spans to the list.
void words_collect(std::string_view text, std::string& buffer, std::vector<std::pair<uint32_t, uint32_t>>& spans)
{
    size_t start = buffer.size();
    size_t characters = 0;
    const auto close_word = [&] {
        // Counts characters, not bytes, and cuts a shorter word back out of the buffer: "go to
        // lib" leaves just "lib" with span (0, 3).
        if (characters >= 3)
            spans.emplace_back(uint32_t(start), uint32_t(buffer.size()));
        else
            buffer.resize(start);
        start = buffer.size();
        characters = 0;
    };
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        pos += step.length;
        // A broken sequence acts as a space, so it ends the word instead of failing the text.
        const char32_t cp = step.valid ? step.code_point : U' ';
        if (cp < 0x80) {
            const char c = char(cp);
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
                buffer.push_back(c);
                ++characters;
            } else if (c >= 'A' && c <= 'Z') {
                buffer.push_back(text::ascii_lower(c));
                ++characters;
            } else {
                close_word();
            }
        } else if (cp == 0x401 || cp == 0x451) {
            // Both cases of the Cyrillic letter yo are stored as ie, so either spelling gives the
            // same word.
            text::utf8_push(buffer, 0x435);
            ++characters;
        } else if (cp >= 170 && text::unicode_is_alphanumeric(cp)) {
            if (cp == 0x130) { // the one letter whose lower case is two characters
                buffer.push_back('i');
                text::utf8_push(buffer, 0x307);
                // Counts both, so this letter and one more already reach the minimum of three.
                characters += 2;
            } else {
                text::utf8_push(buffer, char32_t(text::unicode_lower_char(uint32_t(cp))));
                ++characters;
            }
        } else {
            close_word();
        }
    }
    close_word();
}

bool words_is_source_separator(char32_t cp)
{
    return cp == '(' || cp == ')' || cp == ',' || cp == ';' || text::is_unicode_white_space(cp);
}

// A file reference reduced to "[parent ]stem".
std::string words_file_reference(std::string_view token)
{
    token = token.substr(0, token.find('#'));
    // The drive letter goes before the cut at the colon, or C:\src\auth\mod.rs:12 would shrink to
    // C. Here it becomes \src\auth\mod.rs, which yields "auth mod".
    if (token.size() >= 2 && ((token[0] >= 'a' && token[0] <= 'z') || (token[0] >= 'A' && token[0] <= 'Z')) && token[1] == ':')
        token.remove_prefix(2);
    token = token.substr(0, token.find(':'));
    std::vector<std::string_view> parts;
    std::string_view last_any;
    for (size_t pos = 0; pos <= token.size();) {
        const size_t end = std::min(token.find_first_of("/\\", pos), token.size());
        const std::string_view part = token.substr(pos, end - pos);
        if (!part.empty())
            last_any = part;
        if (!part.empty() && part != "." && part != "..")
            parts.push_back(part);
        pos = end + 1;
    }
    // A path of dots alone has no parts and falls back to its last piece: "../.." gives "..".
    std::string_view name = parts.empty() ? last_any : parts.back();
    std::string_view parent = parts.size() >= 2 ? parts[parts.size() - 2] : std::string_view{};
    if (name.empty())
        return {};
    std::string_view stem = name;
    // Only the last extension goes: a.tar.gz gives a.tar, while .profile keeps its name because
    // its dot comes first.
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0 && name != "..")
        stem = name.substr(0, dot);
    static constexpr auto PLAIN_STEMS = text::pack_texts([] {
        return std::array<std::string_view, 8>{"lib", "mod", "main", "init", "test", "tests", "index", "__init__"};
    });
    std::string out;
    const bool plain = std::any_of(PLAIN_STEMS.begin(), PLAIN_STEMS.end(),
                                   [&](std::string_view s) { return text::ascii_equal_nocase(stem, s); });
    if (plain && !parent.empty()) {
        out.append(parent);
        out.push_back(' ');
    }
    out.append(stem);
    return out;
}

} // namespace

WordSet word_set_build(const std::vector<std::string_view>& texts)
{
    WordSet set;
    for (const std::string_view text : texts)
        words_collect(text, set.words, set.spans);
    // Taken once all texts are in, because further appends could move the buffer under the view.
    const std::string_view all = set.words;
    const auto word_of = [&](const std::pair<uint32_t, uint32_t>& span) {
        return all.substr(span.first, span.second - span.first);
    };
    // Only the spans are sorted, so that unique finds repeats side by side; the buffer keeps its
    // reading order and the bytes of repeats.
    std::sort(set.spans.begin(), set.spans.end(), [&](const auto& a, const auto& b) { return word_of(a) < word_of(b); });
    set.spans.erase(std::unique(set.spans.begin(), set.spans.end(),
                                [&](const auto& a, const auto& b) { return word_of(a) == word_of(b); }),
                    set.spans.end());
    return set;
}

std::vector<std::string> word_rule_words(std::string_view text)
{
    std::string buffer;
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    words_collect(text, buffer, spans);
    std::vector<std::string> words;
    words.reserve(spans.size());
    for (const auto& [start, end] : spans)
        words.emplace_back(std::string_view(buffer).substr(start, end - start));
    return words;
}

std::vector<std::string> word_list_sorted(std::string_view text)
{
    std::string buffer;
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    words_collect(text, buffer, spans);
    std::vector<std::string> words;
    for (const auto& [start, end] : spans)
        word_sorted_insert(words, std::string_view(buffer).substr(start, end - start));
    return words;
}

void word_sorted_insert(std::vector<std::string>& words, std::string_view word)
{
    // Needs a list already sorted by bytes; an equal word is found at this place and not inserted
    // twice.
    const auto at = std::lower_bound(words.begin(), words.end(), word,
                                     [](const std::string& have, std::string_view w) { return std::string_view(have) < w; });
    if (at == words.end() || *at != word)
        words.insert(at, std::string(word));
}

bool word_identifier_like(std::string_view text)
{
    if (text.find('_') == std::string_view::npos)
        return false;
    size_t digits = 0;
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
        digits += c >= '0' && c <= '9';
    }
    // Digits count over the whole text: build_v12 passes this test with two, hash_256 fails with
    // three.
    if (digits >= 3)
        return false;
    size_t word_parts = 0;
    for (size_t pos = 0; pos <= text.size();) {
        const size_t end = std::min(text.find('_', pos), text.size());
        const std::string_view part = text.substr(pos, end - pos);
        pos = end + 1;
        // Rejects hash-like parts: deadbeefca has ten hex digits, while nine still pass.
        if (part.size() > 9 && text::hex_digits_only(part))
            return false;
        // Parts with digits or a single letter are allowed but do not count: run_a_2 has one
        // counted part and fails, run_all_2 has two.
        if (part.size() >= 2 && std::all_of(part.begin(), part.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            ++word_parts;
    }
    return word_parts >= 2;
}

std::string memory_source_word_text(std::string_view source)
{
    std::string out;
    size_t pos = 0;
    while (pos < source.size()) {
        size_t start = pos;
        // Find the token's end at a separator character.
        size_t end = pos;
        while (end < source.size()) {
            // A colon is not a separator, so a line number stays with its path; bytes that do not
            // decode stay in the token too.
            const text::Utf8Step step = text::utf8_decode_at(source, end);
            if (step.valid && words_is_source_separator(step.code_point))
                break;
            end += step.length;
        }
        const std::string_view token = source.substr(start, end - start);
        if (!token.empty()) {
            const bool file_reference = token.find("://") == std::string_view::npos
                && token.find_first_of("/\\") != std::string_view::npos;
            const std::string piece = file_reference ? words_file_reference(token) : std::string(token);
            if (!piece.empty()) {
                if (!out.empty())
                    out.push_back(' ');
                out.append(piece);
            }
        }
        // Steps over the separator by its decoded length, as white space can take several bytes.
        // In "src/auth/mod.rs:12, notes" the comma and space enclose an empty token, which is
        // skipped, and the result is "auth mod notes".
        pos = end;
        if (pos < source.size())
            pos += text::utf8_decode_at(source, pos).length;
    }
    return out;
}

} // namespace quarnel::agent
