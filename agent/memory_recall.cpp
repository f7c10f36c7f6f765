#include "agent/memory_recall.h"

#include "agent/harness_notes.h"
#include "platform/installed.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

platform::Installed<std::shared_ptr<MemoryRecallHooks>> g_memory_hooks;

bool key_among(const std::vector<MemoryKey>& keys, const MemoryKey& key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

} // namespace

Result<std::vector<MemoryKey>> MemoryRecallHooks::block_keys(std::string_view)
{
    return std::unexpected(Error::not_available("memory"));
}

Result<std::vector<MemoryKey>> MemoryRecallHooks::result_keys(std::string_view, bool)
{
    return std::unexpected(Error::not_available("memory"));
}

Result<bool> MemoryRecallHooks::entry_pinned(const MemoryKey&)
{
    return std::unexpected(Error::not_available("memory"));
}

Result<void> MemoryRecallHooks::recall_for_history(std::vector<ai::ChatMessage>&, std::vector<RecalledItem>&,
                                                   std::span<const RecalledItem>)
{
    return std::unexpected(Error::not_available("memory"));
}

Result<void> MemoryRecallHooks::recall_for_history_noted(std::vector<ai::ChatMessage>& history,
                                                         std::vector<RecalledItem>& recalled,
                                                         std::span<const RecalledItem> remembered,
                                                         std::span<const RecalledItem>)
{
    return recall_for_history(history, recalled, remembered);
}

void memory_recall_hooks_install(std::shared_ptr<MemoryRecallHooks> hooks) { g_memory_hooks.set(std::move(hooks)); }

std::shared_ptr<MemoryRecallHooks> memory_recall_hooks()
{
    if (std::shared_ptr<MemoryRecallHooks> hooks = g_memory_hooks.get())
        return hooks;
    static const std::shared_ptr<MemoryRecallHooks> none = std::make_shared<MemoryRecallHooks>();
    return none;
}

Result<std::vector<MemoryKey>> history_memory_keys(std::span<const ai::ChatMessage> history, MemoryRecallHooks& hooks)
{
    std::vector<MemoryKey> keys;
    const auto add = [&keys](std::vector<MemoryKey> found) {
        for (MemoryKey& key : found)
            if (!key_among(keys, key))
                keys.push_back(std::move(key));
    };
    for (const ai::ChatMessage& message : history)
        for (const ai::ContentBlock& block : message.blocks) {
            if (const auto* text = std::get_if<ai::TextBlock>(&block)) {
                if (text->text.starts_with(harness_open::MEMORY))
                    add(QUARNEL_TRY(hooks.block_keys(text->text)));
            } else if (const auto* result = std::get_if<ai::ToolResultBlock>(&block)) {
                add(QUARNEL_TRY(hooks.result_keys(result->content, result->is_error)));
            }
        }
    return keys;
}

void memory_recall_prune(std::vector<RecalledItem>& recalled, std::vector<MemoryNote>& notes,
                         std::span<const ai::ChatMessage> history, MemoryRecallHooks& hooks)
{
    if (recalled.empty())
        return;
    const Result<std::vector<MemoryKey>> shown = history_memory_keys(history, hooks);
    if (!shown)
        return;
    std::vector<RecalledItem> kept;
    std::vector<MemoryKey> left;
    for (RecalledItem& item : recalled) {
        MemoryKey key{item.kind, item.text};
        bool keep = key_among(*shown, key);
        if (!keep)
            keep = std::any_of(notes.begin(), notes.end(), [&key](const MemoryNote& note) {
                return note.key == key && note.keep == MEMORY_KEEP_REMEMBERED;
            });
        if (!keep) {
            const Result<bool> pinned = hooks.entry_pinned(key);
            // Unknown: the fact stays rather than being forgotten on a guess.
            keep = !pinned || *pinned;
        }
        if (keep)
            kept.push_back(std::move(item));
        else
            left.push_back(std::move(key));
    }
    recalled = std::move(kept);
    std::erase_if(notes, [&left](const MemoryNote& note) { return key_among(left, note.key); });
    for (MemoryNote& note : notes)
        if (!key_among(*shown, note.key))
            note.gone = true;
}

void memory_note_track(std::vector<MemoryNote>& notes, MemoryKey key, uint8_t keep, uint64_t value)
{
    for (MemoryNote& note : notes)
        if (note.key == key) {
            note.keep = keep;
            note.value = value;
            note.gone = false;
            return;
        }
    notes.push_back({std::move(key), value, keep, false});
}

void goal_trail_capture(GoalTrailCapture& trail, std::span<const ai::ChatMessage> history)
{
    if (!trail.tracking)
        return;
    const size_t from = std::min(std::max(trail.mark, trail.second_mark), history.size());
    CallTrail part = turn_calls_render(history.subspan(from), GOAL_TRAIL_EXCERPT_BUDGET);
    if (part.calls != 0 || !part.text.empty()) {
        if (trail.saved_trails.size() >= GOAL_TRAIL_EXCERPTS_MAX)
            trail.saved_trails.erase(trail.saved_trails.begin());
        trail.saved_trails.push_back(std::move(part));
    }
    trail.mark = history.size();
    trail.second_mark = history.size();
}

} // namespace quarnel::agent
