// tools/index/query_words.h: a query cut into index terms by the index's one word rule, and the
// lines of a file tested for those terms through a memo of word hashes, so each distinct word
// of a search is turned into a term key once. A memo belongs to one search and one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {

inline constexpr size_t QUERY_TERMS_MAX = 16;

// At most 16 distinct term keys of the query, in order of first appearance; stop words give
// none.
std::vector<uint32_t> query_terms(std::string_view query);

// Word hash -> number of the query term it keys (-1 for none); kept at most half full.
class TermMatchMemo {
public:
    TermMatchMemo();
    // The mask of the query terms the line holds: bit i for term i.
    uint32_t line_term_mask(const std::vector<uint32_t>& terms, std::string_view line);

private:
    int32_t value_of(uint64_t hash, std::string_view word, const std::vector<uint32_t>& terms);
    void grow();

    std::vector<uint64_t> m_slots;
    std::vector<int32_t> m_values;
    size_t m_count = 0;
    std::string m_lowered;
    std::string m_scratch;
};

} // namespace quarnel::tools
