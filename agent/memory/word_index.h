// agent/memory/word_index.h: the words of one store's live facts, each with the facts that hold
// it and where (key, source, text), so that recall looks a query word up once per store rather
// than once per fact. The store keeps it in step with its facts; it is guarded by the stores'
// mutex like the facts themselves.
#pragma once

#include "agent/memory/fact.h"

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace quarnel::agent {

// Where a fact holds a word: bits of its key, source and text word sets.
inline constexpr uint8_t WORD_IN_KEY = 1;
inline constexpr uint8_t WORD_IN_SOURCE = 2;
inline constexpr uint8_t WORD_IN_TEXT = 4;

// One fact holding a word: its position in the store's fact list and the sets that hold it.
struct WordPosting {
    uint32_t fact = 0;
    uint8_t fields = 0;
    bool operator==(const WordPosting&) const = default;
};

// Word -> the live facts that hold it, ascending by position. `covered` is the number of fact
// positions the index was built over; a store whose list has another length is re-indexed.
struct StoreWordIndex {
    std::map<std::string, std::vector<WordPosting>, std::less<>> words;
    size_t covered = 0;
    bool operator==(const StoreWordIndex&) const = default;
};

// Adds the words of the fact at `position` (nothing for a deleted fact).
void store_word_index_add(StoreWordIndex& index, const MemoryFact& fact, uint32_t position);
// Removes the words of the fact at `position`, as added before.
void store_word_index_remove(StoreWordIndex& index, const MemoryFact& fact, uint32_t position);
// The index of the whole list.
StoreWordIndex store_word_index_build(std::span<const MemoryFact> facts);

} // namespace quarnel::agent
