// agent/exchange/held_text.h: the answer text held back while a turn with follow-ups streams
// (the tail filter keeps back whatever may become the follow-ups block): what the listener was
// shown is remembered, and at the end of the stream the rest of each text block, less the
// follow-ups block, is sent on. Used on the thread that reads the stream.
#pragma once

#include "ai/turn_stream.h"
#include "agent/turn_records.h"

#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// Passes every event on and remembers the answer text (kind 3) passed, in order.
class ShownTextListener final : public TurnListener {
public:
    explicit ShownTextListener(TurnListener& inner) : m_inner(inner) {}
    void on_event(const TurnEvent& event) override;
    const std::string& shown() const { return m_shown; }

private:
    TurnListener& m_inner;
    std::string m_shown;
};

// The visible text of each text block in block order: what the tail filter lets through, and
// what it still holds unless that is a follow-ups block.
std::vector<std::string> held_text_visible(const std::vector<ai::StreamBlock>& blocks);

// Sends, as answer text, what of each visible block text the listener does not have yet: the
// part of a block that `shown` already holds (from where the previous block's shown part ended)
// is left out.
void held_text_release(const std::vector<ai::StreamBlock>& blocks, std::string_view shown, TurnListener& listener);

} // namespace quarnel::agent
