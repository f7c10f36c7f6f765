// agent/memory/fact_write.h: the one write path of remembered facts: remember (a new key or a
// new revision), verify (refresh a fact's stamps against its source) or delete, answered with
// one line of text; and the change callback through which views that list facts refresh. The
// caller holds the scope's memory file lock and the stores' mutex around `memory_fact_apply`.
#pragma once

#include "agent/memory/anchors/anchor_check.h"
#include "agent/memory/stores.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel::agent {

// A scope holds at most this many live facts; the limit refuses only new keys.
inline constexpr size_t MEMORY_LIVE_FACTS_MAX = 5000;

// Sets the line's source stamps and anchors afresh from the files its source names.
void memory_line_stamp_from_source(MemoryLine& line, const std::filesystem::path& root);

struct MemoryWriteRequest {
    std::string text;   // trimmed before use
    std::string source; // trimmed before use
    uint8_t kind = FACT_KIND_NONE; // 0 rule, 1 pitfall, 2 snapshot, 3 keep the current kind
    uint8_t pinned = 2;            // 0, 1, or 2 keep the current value
    bool remove = false;           // delete the fact
    bool verify = false;
};

// The key is live at `revision` and says that already: nothing to write.
struct MemoryNoChange {
    uint32_t revision = 0;
};
using MemoryLineBuilt = std::variant<MemoryLine, MemoryNoChange>;

// The line a request makes of the store's facts, without writing; the failure is its text.
// `skip_limit` leaves out the limit of live facts.
std::expected<MemoryLineBuilt, std::string> memory_fact_build_line(const MemoryStore& store, MemoryScope scope,
                                                                   const MemoryWriteRequest& request,
                                                                   std::string_view key,
                                                                   const std::filesystem::path& project_root,
                                                                   bool skip_limit);

// Applies one request to the scope's store and file: success or failure, each one line of text.
// `journal`: the dream pass's change log; `archive`: a deleted fact is archived first.
struct MemoryApplyOutcome {
    bool ok = false;
    std::string text;
    uint32_t revision = 0; // of the fact after a success that left it live
    bool live = false;     // the key is live after the call
};
MemoryApplyOutcome memory_fact_apply(MemoryStore& store, MemoryScope scope, const MemoryWriteRequest& request,
                                     std::string_view key, const std::filesystem::path& project_root,
                                     const std::optional<std::filesystem::path>& journal, bool archive);

// A fact's identity in one scope.
struct MemoryFactIdentity {
    MemoryScope scope = MemoryScope::Project;
    std::string key;
    bool operator==(const MemoryFactIdentity&) const = default;
};

// A change the person made to a fact by hand since the last recall; `after` is none for a
// deletion.
struct MemoryPendingChange {
    MemoryFactIdentity before;
    std::optional<MemoryFactIdentity> after;
    bool operator==(const MemoryPendingChange&) const = default;
};

inline constexpr uint64_t MEMORY_RECALL_COUNT_DEFAULT = 2;
inline constexpr uint64_t MEMORY_RECALL_BYTES_DEFAULT = 2800;

// The memory of a session: its stores, the project root that source references are relative
// to, the recall settings (0: recall off), the pending change list (its own mutex, taken and
// released before the stores' mutex), and the change callback (its own mutex, never held with
// the stores' mutex).
struct SessionMemory {
    MemoryStores stores;
    std::filesystem::path project_root;
    uint64_t recall_count = MEMORY_RECALL_COUNT_DEFAULT;
    uint64_t byte_budget = MEMORY_RECALL_BYTES_DEFAULT;
    std::mutex pending_mutex;
    std::vector<MemoryPendingChange> pending_changes;
    // Facts added, changed and forgotten by the person's writes, the same by the model's memory
    // tool; under their own mutex.
    std::mutex activity_mutex;
    uint64_t facts_added = 0;
    uint64_t facts_changed = 0;
    uint64_t facts_forgotten = 0;
    uint64_t model_added = 0;
    uint64_t model_changed = 0;
    uint64_t model_forgotten = 0;
    std::mutex callback_mutex;
    std::function<void()> memory_change_callback;
};

// Calls the change callback, if one is installed. Call after releasing the stores' mutex.
void memory_store_notify(SessionMemory& memory);

} // namespace quarnel::agent
