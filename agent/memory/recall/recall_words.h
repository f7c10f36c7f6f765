// agent/memory/recall/recall_words.h: the words recall compares: a message's query word list,
// the Russian stems and English inflections folded together, the Russian-to-English stem table,
// the match of one query word against a fact's word set, and how many live facts hold each
// word. Pure functions over constant tables; any thread.
#pragma once

#include "agent/memory/fact.h"
#include "agent/memory/word_index.h"
#include "agent/memory/words.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

inline constexpr size_t RECALL_WORDS_MAX = 64;

// The words of a message in order of first appearance, stop words left out, at most 64.
std::vector<std::string> recall_tokenize(std::string_view text);
void recall_word_push(std::vector<std::string>& list, std::string_view word);

bool recall_is_stop_word(std::string_view word);
// One of the common English words that say little on their own (file, error, settings...).
bool recall_is_weak_listed(std::string_view word);

// The word without its Russian ending (at least 4 characters left); none for a word that is not
// all lower-case Cyrillic or has no such ending.
std::optional<std::string_view> russian_stem(std::string_view word);

// Whether `word` is an English inflection of `base` (stops of stop, making of make).
bool english_inflection_of(std::string_view word, std::string_view base);

// The first position whose word is not below `text`.
size_t word_index_lower_bound(const WordSet& index, std::string_view text);
bool word_index_match(const WordSet& index, std::string_view word);
// Calls `visit` with the postings of every word of a store's index that `word` matches: a fact
// is in one of them exactly when `word_index_match` holds against its key, source or text set
// (the posting's fields say which). A fact may come in more than one call.
void store_word_matches(const StoreWordIndex& index, std::string_view word,
                        const std::function<void(std::span<const WordPosting>)>& visit);

// The English words a Russian word stands for, in table order.
std::vector<std::string_view> ru_en_equivalents(std::string_view word);

// The term a query word counts as for one fact (the word, or an English equivalent through which
// it matched), unless `counted` holds it already.
std::optional<std::string> word_index_match_term(const WordSet& index, std::string_view word,
                                                 std::span<const std::string> counted);
// The same with the word's equivalents looked up by the caller (once per query word).
std::optional<std::string> word_index_match_term(const WordSet& index, std::string_view word,
                                                 std::span<const std::string> counted,
                                                 std::span<const std::string_view> equivalents);

// Per word, the number of live facts whose key, source or text holds it (directly or through an
// English equivalent). The caller holds the stores' mutex.
std::vector<uint64_t> recall_term_fact_counts(std::span<const MemoryFact> facts, std::span<const std::string> words);

// Whether a fact holds the word in its key, source or text.
bool recall_fact_holds_word(const MemoryFact& fact, std::string_view word);
bool recall_fact_holds_word(const MemoryFact& fact, std::string_view word, std::span<const std::string_view> equivalents);

} // namespace quarnel::agent
