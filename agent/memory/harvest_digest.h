// agent/memory/harvest_digest.h: the project's recent session journals turned into a bounded
// digest, one entry per session, and the harvest prompt that asks a model to save what the
// sessions learnt but never remembered. Runs on the caller's thread; reads journals only.
#pragma once

#include "agent/memory/fact_write.h"
#include "agent/memory/harvest.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quarnel::agent {

// The digest's limits: the harvest prompt's, and those of the dream pass and the consolidation.
inline constexpr size_t HARVEST_PROMPT_SESSIONS = 16;
inline constexpr size_t HARVEST_PROMPT_BUDGET = 20480;
inline constexpr size_t DREAM_DIGEST_SESSIONS = 12;
inline constexpr size_t DREAM_DIGEST_BUDGET = 16384;

// "{:04}-{:02}-{:02} {:02}:{:02} UTC".
std::string utc_minute_stamp(uint64_t seconds);

// The directories that hold this project's journals: the project's data directory first, then
// the sibling directories whose sessions ran in the same project.
std::vector<std::filesystem::path> project_journal_dirs(SessionMemory& memory);

// The `.jsonl` journals of a directory (not memory.jsonl, no links or folders) written at or
// after `since` (Unix seconds), in listing order.
std::vector<JournalCandidate> recent_journals(const std::filesystem::path& dir, uint64_t since);

// The working directory named by the `meta` line of the directory's first journal (name order)
// that has one.
std::optional<std::filesystem::path> journal_dir_workdir(const std::filesystem::path& dir);

// The secret values of `config_dir`/auth.json; empty without one.
std::vector<std::string> harvest_secret_values(const std::optional<std::filesystem::path>& config_dir);

// The digest's header and at most `sessions` entries within `budget` bytes; empty without a
// project memory file or journal directories.
std::string harvest_digest(SessionMemory& memory, uint64_t now, size_t sessions, size_t budget);

// Appends `label`, the texts joined with " | " and a line feed; nothing for no texts.
void digest_section_line(std::string& out, std::string_view label, const std::vector<std::string>& texts);

// The harvest turn's prompt.
std::string harvest_prompt(SessionMemory& memory);

} // namespace quarnel::agent
