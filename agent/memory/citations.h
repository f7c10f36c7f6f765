// agent/memory/citations.h: which facts recent sessions were shown: the memory blocks kept in a
// project's journals read back and counted per key, with the newest journal citing each. Reads
// journals only; the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace quarnel::agent {

struct JournalCitations {
    uint64_t journals = 0; // journal files opened
    uint64_t days = 0;     // the window asked for (0: none)
    std::map<std::string, uint32_t> counts;
    std::map<std::string, uint64_t> newest; // Unix seconds
};

// The `.jsonl` files of `dir` written in the last `days` days (0: all) before `now_ms`.
JournalCitations memory_journal_citations(const std::filesystem::path& dir, uint64_t days, uint64_t now_ms);

} // namespace quarnel::agent
