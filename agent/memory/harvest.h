// agent/memory/harvest.h: one session journal read into the short record the memory harvest
// digests: the person's first prompts, stated rules, answers to questions, reached goals, error
// streaks that ended in a fix, compaction points and the files written, every text cleaned of
// secrets and of anything that could close the untrusted-data wrapper. Pure reading, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct SessionHarvest {
    std::string name;
    std::vector<std::string> prompts;     // at most 2
    std::vector<std::string> rules;       // at most 3
    std::vector<std::string> decisions;   // at most 2
    std::vector<std::string> goals;       // at most 2
    std::vector<std::string> pitfalls;    // at most 2
    std::vector<std::string> pre_compact; // at most 2
    std::vector<std::string> deep_specs;  // at most 3
    std::vector<std::string> edited;      // at most 8
    std::string outcome;
    uint64_t time = 0; // the journal's last-write time, Unix seconds
    uint32_t writes = 0;
    uint32_t edits = 0;
    uint32_t commands = 0;
    uint32_t score = 0;
};

// A journal that may be read: path, last-write time (Unix seconds) and size.
struct JournalCandidate {
    std::filesystem::path path;
    uint64_t time = 0;
    uint64_t size = 0;
    bool operator==(const JournalCandidate&) const = default;
};

// The candidates of a harvest, newest first, and how many of them may still be opened.
struct HarvestCursor {
    std::vector<JournalCandidate> candidates;
    size_t next = 0;
    size_t opened = 0;
};

// The title lines the memory passes open their own sessions with; such sessions are left out.
bool memory_pass_title(std::string_view text);

// Opens candidates in order until one yields a record; none once the candidates are used up or
// `limit` journals were opened (those that yield nothing count too).
std::optional<SessionHarvest> session_harvest_next(HarvestCursor& cursor, size_t limit,
                                                   std::span<const std::string> secrets);

// One journal read (its `time` from the candidate); none when it yields nothing.
std::optional<SessionHarvest> session_harvest_read(const JournalCandidate& candidate,
                                                   std::span<const std::string> secrets);

// Secrets replaced, a text still holding a credential replaced whole, the wrapper defused, white
// space collapsed, cut after `limit` characters with "…", trimmed.
std::string harvest_clip(std::string_view text, std::span<const std::string> secrets, size_t limit);

// The bounded append: empty and repeated texts are dropped, the oldest goes at `cap`.
void harvest_list_push(std::vector<std::string>& list, std::string text, size_t cap);

// Every "</untrusted_data" (any case) written with "&lt;" in place of its "<".
std::string untrusted_data_escape(std::string_view text);

} // namespace quarnel::agent
