#include "agent/memory/recall/recall_hooks.h"

#include "agent/memory/recall/memory_block.h"

namespace quarnel::agent {

namespace {

class MemoryRecallReaders final : public MemoryRecallHooks {
public:
    Result<std::vector<MemoryKey>> block_keys(std::string_view block) override
    {
        std::vector<MemoryKey> keys;
        for (MemoryBlockEntry& entry : memory_block_parse(block))
            keys.push_back({uint8_t(entry.scope), std::move(entry.key)});
        return keys;
    }
    Result<std::vector<MemoryKey>> result_keys(std::string_view content, bool is_error) override
    {
        std::vector<MemoryKey> keys;
        for (MemoryBlockEntry& entry : memory_blocks_in_text(content))
            keys.push_back({uint8_t(entry.scope), std::move(entry.key)});
        if (!is_error)
            if (std::optional<MemoryBlockEntry> reply = memory_tool_reply_parse(content))
                keys.push_back({uint8_t(reply->scope), std::move(reply->key)});
        return keys;
    }
};

} // namespace

std::shared_ptr<MemoryRecallHooks> memory_recall_readers_new() { return std::make_shared<MemoryRecallReaders>(); }

} // namespace quarnel::agent
