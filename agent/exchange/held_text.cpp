#include "agent/exchange/held_text.h"

#include "agent/turn_event.h"
#include "ai/side/side_question.h"
#include "agent/answer_tail.h"

#include <algorithm>
#include <variant>

namespace quarnel::agent {

void ShownTextListener::on_event(const TurnEvent& event)
{
    if (event.kind == TurnEventKind::Text)
        m_shown += event.text_view();
    m_inner.on_event(event);
}

std::vector<std::string> held_text_visible(const std::vector<ai::StreamBlock>& blocks)
{
    std::vector<const ai::StreamBlock*> ordered;
    ordered.reserve(blocks.size());
    for (const ai::StreamBlock& block : blocks)
        ordered.push_back(&block);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const ai::StreamBlock* a, const ai::StreamBlock* b) { return a->index < b->index; });
    std::vector<std::string> texts;
    for (const ai::StreamBlock* block : ordered) {
        if (block->kind != ai::StreamBlockKind::Text || block->text.empty())
            continue;
        // The same filter that ran live decides what may be shown; what it still holds at the
        // end is shown unless it is the follow-ups block.
        // Never longer than the block's text: one allocation, not a doubling buffer beside it.
        std::string visible;
        visible.reserve(block->text.size());
        AnswerTailFilter filter = answer_tail_filter_new();
        answer_tail_filter_push(filter, block->text, AnswerTailReceiver{&visible, [](void* context, std::string_view piece) {
                                                                             *static_cast<std::string*>(context) += piece;
                                                                         }});
        std::string held = std::move(filter.pending);
        ai::side_follow_ups_strip(held);
        visible += held;
        texts.push_back(std::move(visible));
    }
    return texts;
}

void held_text_release(const std::vector<ai::StreamBlock>& blocks, std::string_view shown, TurnListener& listener)
{
    size_t cursor = 0;
    for (const std::string& text : held_text_visible(blocks)) {
        const std::string_view had = shown.substr(cursor);
        size_t same = 0;
        while (same < text.size() && same < had.size() && text[same] == had[same])
            ++same;
        cursor += same;
        // Never cut inside a character: a partly shown character is sent whole again.
        while (same > 0 && same < text.size() && (static_cast<unsigned char>(text[same]) & 0xC0) == 0x80)
            --same;
        if (same < text.size())
            listener.on_event(TurnEvent::text(std::string_view(text).substr(same)));
    }
}

} // namespace quarnel::agent
