// agent/memory/fact_upkeep.h: the smaller operations on one fact and on the stores: promote a
// project fact to the global memory, pin or unpin, set the class, the fact's earlier states, the
// archive's mark of a restored fact, reloading both scopes, the recall preview for a text; and
// the background jobs that run a write off the terminal UI's thread and leave its outcome in
// the job slot. Any thread; locks as the writes of fact_ops.h.
#pragma once

#include "agent/memory/fact_ops.h"
#include "agent/memory/recall/recall.h"

#include <memory>
#include <variant>

namespace quarnel::agent {

MemoryWriteResult memory_fact_promote(SessionMemory& memory, std::string_view key);
MemoryWriteResult memory_fact_set_pinned(SessionMemory& memory, uint8_t scope, std::string_view key, bool pin);
MemoryWriteResult memory_fact_set_class(SessionMemory& memory, uint8_t scope, std::string_view key, uint8_t kind);
// Refreshes the fact's source stamps when its files changed; guarded by the revision last seen.
// `changed` is false when the stamps were already current.
MemoryWriteResult memory_fact_restamp(SessionMemory& memory, MemoryScope scope, std::string_view key,
                                      uint32_t expected_revision);

// The fact's states in its scope's file, oldest first; empty when nothing can be read.
std::vector<MemoryFact> memory_fact_history(SessionMemory& memory, MemoryScope scope, std::string_view key);

// Appends {"k":key,"x":1,"aa":now} to the archive beside the memory file, so the row no longer shows.
Result<void> memory_archive_release_append(const std::filesystem::path& memory_file, std::string_view key);

void memory_restored_count_bump(SessionMemory& memory);
// Brings both scopes up to date and tells the change callback when either changed.
void memory_stores_reload_notify(SessionMemory& memory);

// The recall a text would get with the told list given (no other lists, no context paths).
std::optional<std::string> memory_recall_preview(SessionMemory& memory, std::string_view text,
                                                 std::vector<ShownFact>& told, uint64_t now);

// The background jobs' outcome slot: nothing yet, a success line, or a refusal.
using MemoryJobOutcome = std::variant<std::monostate, std::string, MemoryWriteError>;
struct MemoryJobSlot {
    std::mutex mutex;
    MemoryJobOutcome outcome;
};

struct MemorySaveJob {
    MemorySaveRequest request;
};
struct MemoryForgetJob {
    std::string key;
    uint8_t scope = MEMORY_SCOPE_EITHER;
    bool guard = false;
    uint32_t guard_revision = 0;
};
struct MemoryPromoteJob {
    std::string key;
};
struct MemoryPinJob {
    std::string key;
    uint8_t scope = MEMORY_SCOPE_EITHER;
    bool pin = true;
};
struct MemoryReloadJob {};
using MemoryJob = std::variant<MemorySaveJob, MemoryForgetJob, MemoryPromoteJob, MemoryPinJob, MemoryReloadJob>;

// Runs the job to its end on the calling thread: the outcome goes into the slot (a reload leaves
// it alone), then the change callback is told.
void memory_job_run(const std::shared_ptr<SessionMemory>& memory, MemoryJobSlot& slot, const MemoryJob& job);
// Starts the job on a thread of its own and returns at once; false when no thread could start
// (the slot then holds the refusal).
bool memory_worker_spawn(std::shared_ptr<SessionMemory> memory, std::shared_ptr<MemoryJobSlot> slot, MemoryJob job);

} // namespace quarnel::agent
