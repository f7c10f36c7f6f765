// agent/sessions/search/source_read.h: reading an episode back by its source_id, page by page:
// the id classified, the journal lines it was cut from proven unchanged, the credential policy
// and the text checked again, the slice cut on character boundaries and fitted into the
// answer's budget; and the answer's JSON. Any thread.
#pragma once

#include "agent/sessions/search/cache_sync.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace quarnel::agent {

enum class SessionSearchErrorKind : uint8_t {
    InvalidArguments = 0,
    QueryTooLong = 1,
    OffsetNotOnBoundary = 2,
    OffsetPastEnd = 3,
    MaxOutputTooSmall = 4,
    OtherProject = 5,
    UnknownSource = 6,
    StaleSource = 7,
    IoError = 8,
};
struct SessionSearchError {
    SessionSearchErrorKind kind = SessionSearchErrorKind::InvalidArguments;
    std::string message; // the message, reason or numbers the text carries
    uint64_t a = 0, b = 0;
};
// The one line the tool shows.
std::string session_search_error_text(const SessionSearchError& error);

struct SessionSearchRead {
    std::string source_id;
    std::string episode_key;
    std::string session;
    EpisodeBranch branch = EpisodeBranch::Active;
    uint32_t start_id = 0;
    uint32_t end_id = 0;
    uint64_t offset = 0;
    uint64_t returned_bytes = 0;
    uint64_t total_bytes = 0;
    std::optional<uint64_t> next_offset;
    bool eof = false;
    std::string content;
};
std::string session_search_read_json(const SessionSearchRead& read);

// Exactly 16 hexadecimal digits (or "+" and 15).
std::optional<uint64_t> hex16_parse(std::string_view text);

struct ParsedEpisodeKey {
    std::string session;
    uint64_t start_id = 0;
    uint64_t end_id = 0;
};
std::optional<ParsedEpisodeKey> episode_key_parse(std::string_view key);

enum class SpansCheck : uint8_t { Unreadable, Mismatch, Match };
SpansCheck episode_spans_verify(const std::filesystem::path& journal,
                                const std::vector<std::pair<uint64_t, uint64_t>>& ranges, uint64_t spans_digest,
                                SearchIoCounters& io);

std::expected<SessionSearchRead, SessionSearchError>
session_search_read(const SearchSettings& settings, std::string_view source_id, uint64_t offset, uint64_t limit,
                    uint64_t max_output, SearchIoCounters& io, SearchSourceRegistry& registry);

} // namespace quarnel::agent
