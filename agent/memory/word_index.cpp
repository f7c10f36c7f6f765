/*
 * Maintains an inverted index from words to the positions of the facts holding them. Adding a fact
 * merges its three word sets into one posting per word, removing takes that posting out again, and
 * building adds a whole list in order. Posting lists stay sorted by position, which both the
 * binary searches and the append shortcut rely on.
 */
#include "agent/memory/word_index.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

bool posting_before(const WordPosting& posting, uint32_t fact) { return posting.fact < fact; }

void index_set_add(StoreWordIndex& index, const WordSet& set, uint8_t field, uint32_t position)
{
    for (size_t i = 0; i < set.size(); ++i) {
        const std::string_view word = set.word(i);
        auto entry = index.words.find(word);
        if (entry == index.words.end())
            entry = index.words.emplace(std::string(word), std::vector<WordPosting>{}).first;
        std::vector<WordPosting>& postings = entry->second;
        // A position past the last one goes straight to the end, as when building in order;
        // re-adding position 1 to postings 0 and 4 needs the search.
        if (!postings.empty() && postings.back().fact < position) {
            postings.push_back({position, field});
            continue;
        }
        const auto at = std::lower_bound(postings.begin(), postings.end(), position, posting_before);
        // A word in both key and text ends as one posting with fields 1 | 4 = 5.
        if (at != postings.end() && at->fact == position)
            at->fields |= field;
        else
            postings.insert(at, {position, field});
    }
}

void index_set_remove(StoreWordIndex& index, const WordSet& set, uint32_t position)
{
    for (size_t i = 0; i < set.size(); ++i) {
        const auto entry = index.words.find(set.word(i));
        if (entry == index.words.end())
            continue;
        std::vector<WordPosting>& postings = entry->second;
        const auto at = std::lower_bound(postings.begin(), postings.end(), position, posting_before);
        if (at != postings.end() && at->fact == position)
            postings.erase(at);
        // No empty list is left behind, so an index kept up by add and remove can equal one built
        // afresh.
        if (postings.empty())
            index.words.erase(entry);
    }
}

} // namespace

void store_word_index_add(StoreWordIndex& index, const MemoryFact& fact, uint32_t position)
{
    // Deleted facts count too, as they hold a position: one at position 4 still raises covered to
    // at least 5.
    index.covered = std::max<size_t>(index.covered, size_t(position) + 1);
    if (fact.deleted)
        return;
    index_set_add(index, fact.key_words, WORD_IN_KEY, position);
    index_set_add(index, fact.source_words, WORD_IN_SOURCE, position);
    index_set_add(index, fact.text_words, WORD_IN_TEXT, position);
}

void store_word_index_remove(StoreWordIndex& index, const MemoryFact& fact, uint32_t position)
{
    // A word in two of the sets goes with its first: the posting holds all its fields.
    index_set_remove(index, fact.key_words, position);
    index_set_remove(index, fact.source_words, position);
    index_set_remove(index, fact.text_words, position);
}

StoreWordIndex store_word_index_build(std::span<const MemoryFact> facts)
{
    StoreWordIndex index;
    for (size_t i = 0; i < facts.size(); ++i)
        store_word_index_add(index, facts[i], uint32_t(i));
    index.covered = facts.size();
    return index;
}

} // namespace quarnel::agent
