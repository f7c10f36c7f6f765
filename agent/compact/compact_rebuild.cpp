/*
 * Works out how much of a history survives compaction and builds the new one. compact_keep_limit
 * gives the size allowed, compact_cut_index turns it into the index of the first kept message, and
 * compacted_history_build places the summary in front of a copy of the messages from there on. The
 * given history is only read.
 */
#include "agent/compact/compact_rebuild.h"

#include "agent/context/fold_notes.h"
#include "agent/harness_notes.h"
#include "agent/context/history_size.h"

#include <algorithm>
#include <variant>

namespace quarnel::agent {

namespace {

bool is_folded_calls_note(const ai::ContentBlock& block)
{
    const auto* text = std::get_if<ai::TextBlock>(&block);
    return text && fold_note_text(text->text);
}

bool is_lone_inject_block(const ai::ChatMessage& message)
{
    if (message.blocks.size() != 1)
        return false;
    const auto* text = std::get_if<ai::TextBlock>(&message.blocks[0]);
    return text && text->text.starts_with(PROJECT_INJECT_OPEN);
}

} // namespace

uint64_t compact_keep_limit(uint64_t keep_budget, uint64_t total, uint8_t percent)
{
    // Total 250 at 30 percent: 2 * 30 + 50 * 30 / 100 = 75, the same as multiplying first, but
    // without the large product.
    const uint64_t share = (total / 100) * percent + ((total % 100) * percent) / 100;
    return std::min(keep_budget, share);
}

bool compact_message_can_start_kept(const ai::ChatMessage& message)
{
    if (message.role != ai::Role::User)
        return true;
    if (std::ranges::any_of(message.blocks,
                            [](const ai::ContentBlock& b) { return std::holds_alternative<ai::ToolResultBlock>(b); }))
        return false;
    // all_of is true for an empty list, so a message without blocks is let through by its own
    // test.
    return message.blocks.empty() || !std::ranges::all_of(message.blocks, is_folded_calls_note);
}

size_t compact_cut_index(std::span<const ai::ChatMessage> history, uint64_t limit)
{
    size_t cut = history.size();
    if (history.size() <= 1)
        return cut;
    uint64_t total = 0;
    // Stopping at 1 keeps message 0 out of the kept part and the unsigned index from wrapping.
    for (size_t i = history.size() - 1; i >= 1; --i) {
        const uint64_t size = message_size_estimate(history[i]);
        if (size > limit - total) // total never exceeds the limit, so this is total + size > limit
            break;
        total += size;
        // A message that cannot start still uses up room. With sizes 10, 20, 30, a limit of 50 and
        // a tool result in the middle, the total reaches 50 but the cut stays at 2.
        if (compact_message_can_start_kept(history[i]))
            cut = i;
    }
    return cut;
}

CompactedHistory compacted_history_build(std::span<const ai::ChatMessage> history, size_t cut,
                                         std::string_view summary, const ProjectInjectBuilder& project_inject)
{
    // A cut past the end would make the iterator and the first(cut) span below invalid.
    cut = std::min(cut, history.size());
    std::vector<ai::ChatMessage> kept(history.begin() + static_cast<std::ptrdiff_t>(cut), history.end());
    history_thinking_to_text(kept);

    CompactedHistory out;
    out.replaced = cut;
    out.history.push_back({ai::Role::User, {ai::TextBlock{std::string(summary)}}});

    if (!history_find_inject_update(kept)) {
        if (const auto old_block = history_find_inject_update(history.first(cut))) {
            std::optional<std::string> scope = inject_scope_read(*old_block);
            // The scope "." is handed to the builder as no scope at all.
            if (scope && *scope == ".")
                scope.reset();
            std::optional<std::string> fresh = project_inject ? project_inject(scope) : std::nullopt;
            std::string block = fresh ? std::move(*fresh) : std::string(*old_block);
            // Kept messages that hold nothing but a project block go, so they do not stand beside
            // the one placed in front.
            std::erase_if(kept, is_lone_inject_block);
            out.history.push_back({ai::Role::User, {ai::TextBlock{std::move(block)}}});
        }
    }
    for (ai::ChatMessage& message : kept)
        out.history.push_back(std::move(message));
    return out;
}

} // namespace quarnel::agent
