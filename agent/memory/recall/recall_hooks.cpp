/*
 * Connects the agent's recall hooks to the memory block parsers and the recall state rebuild. Two
 * methods list the facts that a block or a tool result names; the other two bring `recalled` up to
 * date, one by reading the history and one from a list noted earlier. The class holds no state, so
 * its methods can be called in any order.
 */
#include "agent/memory/recall/recall_hooks.h"

#include "agent/memory/recall/memory_block.h"
#include "agent/memory/recall/recall_state.h"
#include "platform/error.h"

namespace quarnel::agent {

namespace {

class MemoryRecallReaders final : public MemoryRecallHooks {
public:
    Result<std::vector<MemoryKey>> block_keys(std::string_view block) override
    {
        // Keys keep the order of the block's entries, and a fact named twice is listed twice.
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
        // A failed call's text is not read as a memory tool reply, though memory blocks inside it
        // have already been counted.
        if (!is_error)
            if (std::optional<MemoryBlockEntry> reply = memory_tool_reply_parse(content))
                keys.push_back({uint8_t(reply->scope), std::move(reply->key)});
        return keys;
    }
    // The store is not known here, so no fact counts as pinned; only the lists are refilled.
    Result<void> recall_for_history(std::vector<ai::ChatMessage>& history, std::vector<RecalledItem>& recalled,
                                    std::span<const RecalledItem> remembered) override
    {
        // The rebuild erases from its carried list, so it gets a copy; `remembered` stays as it
        // was and the copy is dropped on return.
        std::vector<RecalledItem> carried(remembered.begin(), remembered.end());
        recall_state_rebuild(history, recalled, carried, nullptr);
        return {};
    }
    Result<void> recall_for_history_noted([[maybe_unused]] std::vector<ai::ChatMessage>& history,
                                          std::vector<RecalledItem>& recalled,
                                          std::span<const RecalledItem> remembered,
                                          std::span<const RecalledItem> noted) override
    {
        std::vector<RecalledItem> carried(remembered.begin(), remembered.end());
#ifdef QUARNEL_HISTORY_SCAN_CHECK
        // Every test run checks the kept list against a whole reading.
        std::vector<RecalledItem> whole = recalled;
        // Both copies must be taken before the rebuild below changes `recalled` and `carried`, so
        // that the two readings start from equal lists.
        std::vector<RecalledItem> whole_carried = carried;
        recall_state_rebuild(history, whole, whole_carried, nullptr);
#endif
        recall_state_rebuild_from(noted, recalled, carried);
#ifdef QUARNEL_HISTORY_SCAN_CHECK
        // The comparison covers order as well as content, so noted items must come in the order a
        // whole reading would first meet them.
        if (whole != recalled)
            fatal("the kept recall list differs from a whole reading of the history: a message changed without a "
                  "record");
#endif
        return {};
    }
};

} // namespace

std::shared_ptr<MemoryRecallHooks> memory_recall_readers_new() { return std::make_shared<MemoryRecallReaders>(); }

} // namespace quarnel::agent
