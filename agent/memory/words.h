// agent/memory/words.h: the word rule of remembered facts (runs of letters and digits of at least
// three characters, lowered) and the sorted word sets recall compares; pure, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::agent {

// The distinct words of one or more texts, sorted by their bytes (a shorter word that is a prefix
// of a longer one first), packed into one buffer with (start, end) byte offsets per word.
struct WordSet {
    std::string words;
    std::vector<std::pair<uint32_t, uint32_t>> spans;

    size_t size() const { return spans.size(); }
    bool empty() const { return spans.empty(); }
    std::string_view word(size_t index) const
    {
        return std::string_view(words).substr(spans[index].first, spans[index].second - spans[index].first);
    }
    bool operator==(const WordSet&) const = default;
};

// The word set of the texts.
WordSet word_set_build(const std::vector<std::string_view>& texts);

// Every word of the text, in order, repeats included.
std::vector<std::string> word_rule_words(std::string_view text);

// The distinct words of one text as a sorted list.
std::vector<std::string> word_list_sorted(std::string_view text);

// Inserts `word` at its place in the sorted list of distinct texts unless it is there already.
void word_sorted_insert(std::vector<std::string>& words, std::string_view word);

// True for a lower-case identifier made of words joined by `_` (build_dir_path): only a-z, 0-9
// and `_`, at least one `_`, fewer than 3 digits, no part longer than 9 characters of hex digits
// only, and at least two parts of 2 or more lower-case letters.
bool word_identifier_like(std::string_view text);

// The text of a fact's source reduced for the word rule: file references become their file names
// (src/auth/mod.rs:12 gives "auth mod"), web addresses and plain words stay as written.
std::string memory_source_word_text(std::string_view source);

} // namespace quarnel::agent
