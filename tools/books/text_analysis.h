// tools/books/text_analysis.h: book text and queries cut into terms the same way: lower-cased word
// tokens, English stop words, an English (Porter2-shaped) stemmer for ASCII tokens, and the fixed
// identifier patterns picked out of queries. Every function may run on several threads at once;
// the pattern list is compiled once per process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::platform {
class Regex;
}

namespace quarnel::tools::books {

// Appends the text's tokens: maximal runs of "_", ASCII letters and digits, and non-ASCII
// alphabetic or numeric characters, after lower-casing (Ё and ё become е).
void book_text_words(std::string_view text, std::vector<std::string>& tokens);

// The same tokens laid end to end in one buffer: the build tokenises every chunk of a book, and a
// string per token was most of its allocations. Reused across calls, it keeps its capacity.
struct TokenList {
    std::string bytes;
    std::vector<uint32_t> ends; // token i is bytes[ends[i-1], ends[i])

    size_t size() const { return ends.size(); }
    std::string_view operator[](size_t i) const
    {
        const uint32_t start = i ? ends[i - 1] : 0;
        return std::string_view(bytes).substr(start, ends[i] - start);
    }
    void clear()
    {
        bytes.clear();
        ends.clear();
    }
};
// Replaces the list's tokens with the text's.
void book_text_words(std::string_view text, TokenList& tokens);

// Tokenises, drops stop words among the new tokens when asked, and stems each new token.
enum class StopWords { Keep, Drop };
void book_text_terms(std::string_view text, StopWords stop_words, std::vector<std::string>& tokens);

// The stem of one lower-case token (ASCII tokens longer than two bytes; others unchanged).
std::string text_stem(std::string_view token);

bool is_stop_word(std::string_view token);

// Lengths the book tools count in characters (Unicode scalar values): the count, the byte offset of
// character `n` (the end when the text is shorter), and the first `n` characters.
size_t char_count(std::string_view text);
size_t char_offset(std::string_view text, uint64_t n);
std::string first_chars(std::string_view text, size_t n);

struct IdentifierPattern {
    std::shared_ptr<const platform::Regex> regex;
    bool needs_digit = false; // keep a match only when it holds an ASCII digit
};
// The shared list, compiled on first use; a pattern that fails to compile is left out.
const std::vector<IdentifierPattern>& identifier_patterns();

} // namespace quarnel::tools::books
