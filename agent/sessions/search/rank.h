// agent/sessions/search/rank.h: the ranking of one query over the collected episodes: Okapi BM25
// over terms of a small tokenizer with English and Russian stemming and a weaker near match of
// word forms, duplicates of one opening dropped, an excerpt around the first query word. Built
// in memory for each query; any thread.
#pragma once

#include "agent/sessions/search/episodes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct SessionSearchHit {
    std::string source_id;
    std::string episode_key;
    std::string session;
    std::string snippet; // at most 2048 bytes
    uint64_t rank = 0;
    double score = 0;
    uint64_t time_ms = 0;
    uint64_t total_safe_bytes = 0;
    uint32_t start_id = 0;
    uint32_t end_id = 0;
    bool incomplete_turn = false;
    EpisodeBranch branch = EpisodeBranch::Active;
};

enum class TokenMode : uint8_t { Document, Query };
std::vector<std::string> search_tokenize(std::string_view text, TokenMode mode);
void search_term_expand(std::string_view raw, TokenMode mode, std::vector<std::string>& terms);
std::string search_lowercase(std::string_view term);
std::optional<std::string> search_stem(std::string_view lowered);

// The best `wanted` hits, best first; empty for a query without terms.
std::vector<SessionSearchHit> session_search_rank(const std::vector<SearchEpisode>& episodes, std::string_view query,
                                                  uint64_t wanted);

} // namespace quarnel::agent
