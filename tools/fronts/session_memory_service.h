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
    // Facts recalled per message and bytes of them; 0 turns recall off.
    uint64_t recall_count = agent::MEMORY_RECALL_COUNT_DEFAULT;
    uint64_t byte_budget = agent::MEMORY_RECALL_BYTES_DEFAULT;
};

class SessionMemoryService final : public MemoryService {
public:
    explicit SessionMemoryService(const SessionMemoryPlaces& places);

    Result<MemoryWriteAnswer> write(const MemoryWriteRequest& request) override;
    Result<bool> with_facts(const std::function<void(std::span<const MemoryFact> facts)>& read) override;
    void notify() override;
    uint8_t anchors_state(const MemoryFact& fact, const std::filesystem::path& root) override;
    std::vector<std::string> word_set(std::string_view text) override;
    Result<MemoryRecallSettings> recall_settings() override;
    std::string prompt_strip_wrappers(std::string_view text) override;
    std::vector<std::string> recall_tokenize(std::string_view text) override;
    std::vector<uint64_t> recall_term_fact_counts(std::span<const std::string> words) override;
    std::array<uint32_t, 3> recall_fact_score(const MemoryFact& fact, std::span<const std::string> words,
                                              std::span<const uint32_t> weights, uint64_t average_length) override;
    bool fact_already_shown(const MemoryFact& fact, std::span<const FactMark> marks,
                            std::vector<FactMark>& notes) override;
    std::string fact_render_line(const MemoryFact& fact, bool source_changed, int64_t now) override;
    std::string list_prefix(std::span<const MemoryFact> facts, std::string_view prefix) override;
    std::vector<std::pair<uint32_t, size_t>> recall_scored_facts(std::span<const std::string> words,
                                                                 std::span<const uint32_t> weights,
                                                                 uint64_t average_length,
                                                                 std::span<const MemoryFact> facts) override;
    Result<std::optional<std::string>> archive_search(std::string_view query, std::optional<std::string_view> key,
                                                      bool fallback) override;
    std::optional<std::string> recall_for_message(std::string_view message, const agent::RecallLists& lists,
                                                  uint64_t now) override;
    void change_callback_set(std::function<void()> callback) override;

    agent::SessionMemory& memory() { return *m_memory; }
    // The memory shared with a background job that may outlive the caller's look.
    std::shared_ptr<agent::SessionMemory> memory_shared() const { return m_memory; }

private:
    std::shared_ptr<agent::SessionMemory> m_memory;
    std::optional<std::filesystem::path> m_dream_journal;
};

} // namespace quarnel::tools
