// tools/fronts/memory_tools.h: the memory tools (`memory_search`, `memory_write`): argument
// reading, the write modes and the texts the tools add. The store (facts, scoring, rendering,
// files) is the memory subsystem's, reached through `MemoryService`; until it is built its
// operations answer "not available yet". Any tool thread.
#pragma once

#include "tools/dispatch/tool_outcome.h"
#include "json/tool_args.h"
#include "platform/error.h"

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::tools {

enum class MemoryWriteMode : uint8_t { Refused, Open, ProjectOnly, ProjectOnlyJournalled };

// "rule" 0, "pitfall" 1, "snapshot" 2, anything else 3.
uint8_t parse_fact_kind(std::optional<std::string_view> word);

struct MemoryWriteRequest {
    std::string key; // normalised by the store
    std::optional<std::string> text;
    std::optional<std::string> source;
    MemoryScope scope = MemoryScope::Project;
    std::optional<bool> pinned;
    bool deleted = false;
    bool verify = false;
    uint8_t fact_kind = 3;
};

struct MemoryWriteAnswer {
    std::string text;
    std::optional<MemoryChange> change; // the key is live after the write
};

class MemoryService {
public:
    virtual ~MemoryService() = default;
    MemoryWriteMode mode = MemoryWriteMode::Open;
    // The store's search: the answer text (never an error of its own).
    virtual Result<std::string> search(std::string_view query, std::optional<std::string_view> key, bool archived);
    // The store's write, after the tool's own checks of mode, key and scope.
    virtual Result<MemoryWriteAnswer> write(const MemoryWriteRequest& request);
};

ToolOutcome memory_search_tool(MemoryService& service, const json::ToolArgs& args, uint64_t budget);
ToolOutcome memory_write_tool(MemoryService& service, const json::ToolArgs& args);

} // namespace quarnel::tools
