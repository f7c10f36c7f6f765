// agent/sessions/search/episodes.h: a journal cut into episodes (a prompt the person typed and
// what followed it along one branch, up to the next prompt, summary or compaction), each rendered
// into its safe text with harness-made and secret material left out, its spans, digests and
// source id. Per journal, on the caller's thread.
#pragma once

#include "agent/sessions/search/credential_policy.h"
#include "agent/sessions/search/journal_read.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::agent {

enum class EpisodeBranch : uint8_t { Active = 0, Abandoned = 1, Archived = 2 };
// "active", "abandoned", "archived".
std::string_view episode_branch_name(EpisodeBranch branch);

struct EpisodeSpan {
    uint32_t origin = 0;      // 0 a journal line, 1 an entry of a compact record's snapshot
    uint32_t entry_index = 0; // for origin 1
    uint64_t line_start = 0;
    uint64_t line_end = 0;
    uint64_t line_hash = 0;
    uint32_t record_id = 0;
    bool operator==(const EpisodeSpan&) const = default;
};

struct SearchEpisode {
    std::string episode_key;
    std::string session;
    std::vector<EpisodeSpan> spans;
    std::string text; // at most 131,072 bytes
    std::string source_id;
    uint64_t time_ms = 0;
    uint64_t spans_digest = 0;
    uint64_t text_hash = 0;
    uint64_t policy_fingerprint = 0;
    uint32_t start_id = 0;
    uint32_t end_id = 0;
    uint32_t tip_id = 0;
    bool incomplete_turn = false;
    EpisodeBranch branch = EpisodeBranch::Active;
    bool operator==(const SearchEpisode&) const = default;
};

struct CandidateMessage {
    ai::ChatMessage message;
    EpisodeSpan span;
};

struct EpisodeCandidate {
    std::string episode_key;
    std::vector<CandidateMessage> messages;
    uint64_t time_ms = 0;
    uint32_t start_id = 0, end_id = 0, tip_id = 0;
    bool incomplete_turn = true;
    bool from_snapshot = false;
    EpisodeBranch branch = EpisodeBranch::Abandoned;
};

inline constexpr size_t EPISODE_TEXT_CAP = 131072;

// Distinct (line_start, line_end) spans in first-seen order, each fed as start, end and hash.
uint64_t episode_spans_digest(const std::vector<EpisodeSpan>& spans);

// The (text_hash, shape) pairs of the journal's line episodes rendered so far.
using EpisodeDuplicateSet = std::set<std::pair<uint64_t, std::string>>;
std::optional<SearchEpisode> episode_render(const EpisodeCandidate& candidate, const std::string& session,
                                            uint64_t project_hash, const CredentialPolicy& policy,
                                            EpisodeDuplicateSet& duplicates, SearchCoverage& coverage);

// The journal's episodes in the order found; damaged structure is repaired or dropped record by
// record and counted in the coverage.
std::vector<SearchEpisode> episodes_build(const ParsedJournal& journal, uint64_t project_hash,
                                          const CredentialPolicy& policy, SearchCoverage& coverage);

} // namespace quarnel::agent
