/*
 * Works out which facts a history has shown the model by reading memory blocks and memory tool
 * replies out of its messages. Messages become records in history order, and the records are
 * merged into a shown list with one entry per scope and key. A list noted message by message goes
 * through the same merge, recall_state_note_fact, so it can stand in for a full reading. Facts
 * that turn up as shown are removed from the carried list at the same step.
 */
#include "agent/memory/recall/recall_state.h"

#include "agent/harness_notes.h"
#include "agent/memory/recall/memory_block.h"

#include <algorithm>
#include <variant>

namespace quarnel::agent {

namespace {

constexpr std::string_view NOTE_CLOSE = "</note>";

bool is_fold_note(const ai::ContentBlock& block)
{
    // The note must fill the block: text after the closing tag makes it an ordinary message, which
    // starts a new turn.
    const auto* text = std::get_if<ai::TextBlock>(&block);
    return text && text->text.size() >= harness_open::FOLDED_CALLS.size()
        && text->text.starts_with(harness_open::FOLDED_CALLS) && text->text.ends_with(NOTE_CLOSE);
}

// A person's message that only carries tool results or fold notes belongs to the turn under way.
bool continues_turn(const ai::ChatMessage& message)
{
    if (message.blocks.empty())
        return true;
    // One tool result is enough even with other text beside it, while fold notes count only when
    // no other kind of block is present.
    if (std::ranges::any_of(message.blocks, [](const ai::ContentBlock& b) { return std::holds_alternative<ai::ToolResultBlock>(b); }))
        return true;
    return std::ranges::all_of(message.blocks, is_fold_note);
}

// The facts one person's message names, each seen at `turn`, appended to `records`.
void message_records(const ai::ChatMessage& message, uint64_t turn, const RecallPinnedCheck& pinned,
                     std::vector<RecallRebuildRecord>& records)
{
    const auto add_entries = [&](std::vector<MemoryBlockEntry> entries) {
        for (MemoryBlockEntry& entry : entries) {
            // The check is tested before the call because calling an empty std::function throws;
            // without one, block entries are recorded as Block.
            const bool held = pinned && pinned(entry.scope, entry.key);
            records.push_back({std::move(entry.key), entry.revision, entry.scope,
                               held ? RecallSeen::Pinned : RecallSeen::Block, turn});
        }
    };
    for (const ai::ContentBlock& block : message.blocks) {
        if (const auto* text = std::get_if<ai::TextBlock>(&block)) {
            // A text block counts only when it is a memory block as a whole, whereas tool results
            // are searched for blocks inside longer text.
            if (memory_block_is_whole(text->text))
                add_entries(memory_block_parse(text->text));
        } else if (const auto* result = std::get_if<ai::ToolResultBlock>(&block)) {
            add_entries(memory_blocks_in_text(result->content));
            if (!result->is_error)
                if (std::optional<MemoryBlockEntry> reply = memory_tool_reply_parse(result->content))
                    records.push_back({std::move(reply->key), reply->revision, reply->scope, RecallSeen::Reply, turn});
        }
    }
}

} // namespace

std::vector<RecallRebuildRecord> recall_state_records(std::span<const ai::ChatMessage> history,
                                                      const RecallPinnedCheck& pinned)
{
    std::vector<RecallRebuildRecord> records;
    uint64_t counter = 0;
    for (const ai::ChatMessage& message : history) {
        if (message.role == ai::Role::Assistant)
            continue;
        uint64_t turn = counter;
        // `counter` is the number of turns begun, so a continuing message belongs to `counter -
        // 1`. A prompt, its tool result and a second prompt get turns 0, 0 and 1. A history that
        // opens with a tool result puts it in turn 0, shared with the first prompt.
        if (continues_turn(message))
            turn = counter == 0 ? 0 : counter - 1;
        else
            ++counter;
        message_records(message, turn, pinned, records);
    }
    return records;
}

void recall_state_note_message(const ai::ChatMessage& message, std::vector<RecalledItem>& shown)
{
    if (message.role == ai::Role::Assistant)
        return;
    // Turn 0 and the missing pinned check do no harm here, since the shown list stores neither.
    std::vector<RecallRebuildRecord> records;
    message_records(message, 0, nullptr, records);
    std::vector<RecalledItem> none;
    for (const RecallRebuildRecord& record : records)
        recall_state_note_fact(shown, none, record.scope, record.key, record.revision);
}

bool recall_result_names_facts(const ai::ToolResultBlock& result)
{
    // These conditions must stay the same as those for tool results in message_records, or this
    // answer and the records would disagree.
    return !memory_blocks_in_text(result.content).empty() ||
           (!result.is_error && memory_tool_reply_parse(result.content).has_value());
}

void recall_state_note_fact(std::vector<RecalledItem>& shown, std::vector<RecalledItem>& carried, MemoryScope scope,
                            std::string_view key, uint32_t revision)
{
    const uint8_t kind = uint8_t(scope);
    std::erase_if(carried, [&](const RecalledItem& item) { return item.kind == kind && item.text == key; });
    const auto same = std::ranges::find_if(shown, [&](const RecalledItem& item) { return item.kind == kind && item.text == key; });
    // Revisions 3, 5 and 4 noted in turn leave 5. The entry keeps the place where the fact was
    // first noted.
    if (same != shown.end())
        same->value = std::max(same->value, revision);
    else
        shown.push_back({std::string(key), kind, revision});
}

void recall_state_rebuild(std::span<const ai::ChatMessage> history, std::vector<RecalledItem>& shown,
                          std::vector<RecalledItem>& carried, const RecallPinnedCheck& pinned)
{
    // `shown` is not cleared first: entries already in it stay, and the history can only raise
    // them or add others.
    for (const RecallRebuildRecord& record : recall_state_records(history, pinned))
        recall_state_note_fact(shown, carried, record.scope, record.key, record.revision);
}

void recall_state_rebuild_from(std::span<const RecalledItem> noted, std::vector<RecalledItem>& shown,
                               std::vector<RecalledItem>& carried)
{
    for (const RecalledItem& item : noted)
        recall_state_note_fact(shown, carried, static_cast<MemoryScope>(item.kind), item.text, item.value);
}

} // namespace quarnel::agent
