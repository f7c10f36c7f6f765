// tools/fronts/session_memory_service.h: the memory tools' service over the session's memory
// stores: writes go through the memory's one write path under the scope's file lock, reads load
// both scopes. Any tool thread.
#pragma once

#include "agent/memory/fact_write.h"
#include "tools/fronts/memory_tools.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace quarnel::tools {

// Where a session's memory lives.
struct SessionMemoryPlaces {
    // The data directory: project files under sessions/KEY; none: the project memory is off.
    std::optional<std::filesystem::path> state_dir;
    std::filesystem::path working_dir; // the project root of source references
    std::optional<std::filesystem::path> global_file; // memory.jsonl; none: global memory off
    std::optional<std::filesystem::path> config_dir;  // auth.json, for the credential check
    std::optional<std::filesystem::path> dream_journal; // set while a dream pass runs
};

class SessionMemoryService final : public MemoryService {
public:
    explicit SessionMemoryService(const SessionMemoryPlaces& places);

    Result<MemoryWriteAnswer> write(const MemoryWriteRequest& request) override;
    Result<bool> with_facts(const std::function<void(std::span<const MemoryFact> facts)>& read) override;
    void notify() override;
    uint8_t anchors_state(const MemoryFact& fact, const std::filesystem::path& root) override;
    std::vector<std::string> word_set(std::string_view text) override;

    agent::SessionMemory& memory() { return *m_memory; }

private:
    std::shared_ptr<agent::SessionMemory> m_memory;
    std::optional<std::filesystem::path> m_dream_journal;
};

} // namespace quarnel::tools
