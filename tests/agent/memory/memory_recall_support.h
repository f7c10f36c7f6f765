// tests/agent/memory/memory_recall_support.h: facts made in memory for the recall tests.
#pragma once

#include "agent/memory/fact.h"

#include <string>

namespace quarnel::test {

// Fills a memory line and converts it to a fact, so a test needs no store or file; the fixed
// default time of 1000 keeps ages independent of the clock, and unset line fields keep their
// defaults.
inline agent::MemoryFact recall_fact(std::string key, std::string text, std::string source = "person",
                                     agent::MemoryScope scope = agent::MemoryScope::Project, uint32_t revision = 1,
                                     uint64_t at = 1000)
{
    agent::MemoryLine line;
    line.key = std::move(key);
    line.text = std::move(text);
    line.source = std::move(source);
    line.revision = revision;
    line.at = at;
    return agent::memory_fact_from_line(std::move(line), scope);
}

} // namespace quarnel::test
