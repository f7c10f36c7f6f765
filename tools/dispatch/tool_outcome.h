// tools/dispatch/tool_outcome.h: what one tool call hands back to the batch (its text for the
// model and its flags) and the small builders every tool uses for its error answers; plain
// values, any thread.
#pragma once

#include "agent/memory/fact.h"
#include "ai/content_block.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quarnel::tools {

// What a read reported as seen: the file's absolute path, the line ranges shown (first, last;
// one-based, inclusive) and the raw content hash of the whole file.
struct ReadRecord {
    std::string path;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    uint64_t raw_hash = 0;
    bool operator==(const ReadRecord&) const = default;
};

using agent::MemoryScope;

// A memory key that is live after a `memory_write`.
struct MemoryChange {
    std::string key;
    MemoryScope scope = MemoryScope::Project;
    uint32_t revision = 0;
    bool operator==(const MemoryChange&) const = default;
};

// An image or a document a `read` attaches for the model's next request.
using ToolAttachment = std::variant<ai::ImageBlock, ai::DocumentBlock>;

// The one result of one tool call. An outcome the dispatcher makes itself carries only the text
// and the two flags. Its copy, move, destruction and comparison are compiled once, in
// tool_outcome.cpp, not in each tool.
struct ToolOutcome {
    ToolOutcome();
    ToolOutcome(const ToolOutcome&);
    ToolOutcome(ToolOutcome&&) noexcept;
    ToolOutcome& operator=(const ToolOutcome&);
    ToolOutcome& operator=(ToolOutcome&&) noexcept;
    ~ToolOutcome();

    std::string text;
    bool is_error = false;
    // The call itself was malformed (bad argument JSON, a missing or unreadable argument, an
    // unknown tool); the batch counts these apart from tool failures.
    bool malformed_call = false;
    std::vector<ReadRecord> read_records;          // a multi-window `read`
    std::optional<std::string> touched_file;       // absolute path a read, write or edit worked on
    std::optional<ReadRecord> read_window;         // the window of a single-file `read`
    std::optional<ToolAttachment> attachment;
    std::optional<uint64_t> cost;                  // reported by a web tool or image generation
    bool cost_unknown = false;
    std::optional<MemoryChange> memory_change;
    uint64_t slept_ms = 0;                         // time the call spent waiting or sleeping
    bool operator==(const ToolOutcome&) const;
};

// A successful answer.
ToolOutcome tool_text(std::string text);
// A failed call that was well formed.
ToolOutcome tool_error(std::string text);
// A malformed call: both flags set.
ToolOutcome tool_malformed(std::string text);
// "a required argument is missing: {what}", malformed.
ToolOutcome tool_missing_argument(std::string_view what);

// Whether a trimmed argument is exactly the marker that history clearing leaves in place of a
// value: "<omitted:" followed by one or more ASCII digits and "B>".
bool is_cleared_placeholder(std::string_view text);

} // namespace quarnel::tools
