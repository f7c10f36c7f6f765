// agent/memory/dream_state.h: what the dream pass reads back: its state file, the signature of
// the project's recent sessions (so a pass runs again only when new ones came), the names of a
// pass's change journal and report, one change-journal line, and the messages shown when a
// pass's files cannot be read. The caller's thread; reads only.
#pragma once

#include "agent/memory/dream_files.h"
#include "agent/memory/fact.h"
#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quarnel::agent {

// The slots of a pass's files: 1 to 14, reused in turn.
inline constexpr uint8_t DREAM_SLOTS = 14;

// `dir`/state; every field absent for a missing, unreadable or non-UTF-8 file.
DreamState dream_state_read(const std::filesystem::path& dir);
// The state file's text read into a state.
DreamState dream_state_parse(std::string_view text);

// (FNV-1a 64 of the journals' names, times and sizes, number of journals) over the project's
// journals written since the last good pass (else the last 7 days), leaving out the memory
// passes' own sessions; (0, 0) without journals or a project memory file.
std::pair<uint64_t, uint64_t> session_signature(SessionMemory& memory, uint64_t now);

// The change journal "{N}.jsonl" and the report "{N}.md" of slot N in `dir`.
std::pair<std::filesystem::path, std::filesystem::path> dream_pass_files(const std::filesystem::path& dir,
                                                                         uint8_t slot);
// The slot a new pass takes after `last`.
uint8_t dream_next_slot(uint8_t last);

// One line of a pass's change journal: the fact before the pass (none: the pass created it),
// whether the pass deleted it, and its revision after.
struct DreamChange {
    std::string key;
    std::optional<MemoryLine> before;
    bool deleted = false;
    uint32_t after_rev = 0;
};
std::optional<DreamChange> dream_change_parse(std::string_view line);

// "no report {}: {}" and "no auto-dream journal {}: {}", translated for the person.
std::string dream_report_missing_text(const std::filesystem::path& path, const Error& error);
std::string dream_journal_missing_text(const std::filesystem::path& path, const Error& error);

} // namespace quarnel::agent
