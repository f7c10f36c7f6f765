// agent/memory/recall/memory_block.h: the `<memory from="quarnel">` block that carries recalled
// facts to the model: making a fact's text safe inside one, reading a block (or every block in a
// larger text) back into the facts it names, and the first line of a memory tool reply. Pure,
// any thread.
#pragma once

#include "agent/memory/fact.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

inline constexpr std::string_view MEMORY_BLOCK_OPEN = "<memory from=\"quarnel\">";
inline constexpr std::string_view MEMORY_BLOCK_CLOSE = "</memory>";

// Appends the text so that it can neither close nor open a block, nor start an entry line.
void memory_text_defuse(std::string_view text, std::string& out);

struct MemoryBlockEntry {
    std::string key;
    MemoryScope scope = MemoryScope::Project;
    uint32_t revision = 0; // 0 when the line carries none
    bool operator==(const MemoryBlockEntry&) const = default;
};

// The entries of one whole block; empty when the text is not one.
std::vector<MemoryBlockEntry> memory_block_parse(std::string_view text);
// The entries of every block in the text, in order.
std::vector<MemoryBlockEntry> memory_blocks_in_text(std::string_view text);

// Whether the text is exactly one block (opening tag first, closing tag last).
bool memory_block_is_whole(std::string_view text);

// (key, scope, revision) of a "remembered `k` (scope, revision N)" or "verified ..." reply.
std::optional<MemoryBlockEntry> memory_tool_reply_parse(std::string_view reply);

} // namespace quarnel::agent
